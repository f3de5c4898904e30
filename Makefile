# velkor: top-level commands.
#   make        build the host programs and the Cortex-M3 firmware objects
#   make run    run the simulator on its default scenario (writes out/)
#   make test   build everything and run every test (host, sanitizers, target)
#   make size   firmware footprint and worst-case stack on Cortex-M3
#   make bench  benchmarks of the simulator (BENCH_BASE_REV=REV: against
#               that earlier revision too, in the same run)
#   make bench-study  speed-up of a study from one job to every core
#   make bench-chip   host time of a simulated day of velkor.elf in velkor-chip
#   make bench-network  host time of a simulated day of 1, 2, 5 and 10 real
#               nodes in velkor-chip (their images built first)
#   make chip-mutants the mutation test of velkor.elf: hand-written register
#               mistakes in the platform layer, each image run in velkor-chip
#               (JOBS at a time); report in build/chip-mutants/report.md
#   make code-time-table  measure the firmware's own code on velkor-chip into
#               the host engine's table (platform/sim/code_time_table.cpp)
#   make engines-soak N=100 DAYS=1  random scenarios on both engines, each
#               difference kept, minimised, in build/engines-soak
#   make clang  the host build with clang (warnings as errors)
#   make fuzz   each libFuzzer harness for FUZZ_SECONDS (default 60) on its
#               corpus (FUZZ_JOBS harnesses at a time, default 5)
#   make nodes  images of further nodes of a network, one per ID:DEST pair:
#               make nodes NODES="3:2 4:2" -> build/arm/bin/velkor-node3.elf, ...
#   make soak   SOAK_RUNS random scenarios of SOAK_DAYS days on the
#               sanitizer build, SOAK_JOBS at a time, invariants checked

JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all deps host host-asan host-clang arm nodes run test test-host test-asan size bench bench-study \
        bench-chip bench-network chip-mutants lint clean clang fuzz soak code-time-table engines-soak

all: host arm

deps:
	@bash tools/install-deps.sh

build/host/build.ninja: CMakeLists.txt CMakePresets.json | deps
	$(CMAKE) --preset host >/dev/null

build/host-asan/build.ninja: CMakeLists.txt CMakePresets.json | deps
	$(CMAKE) --preset host-asan >/dev/null

build/host-clang/build.ninja: CMakeLists.txt CMakePresets.json | deps
	$(CMAKE) --preset host-clang >/dev/null

build/fuzz/build.ninja: CMakeLists.txt CMakePresets.json | deps
	$(CMAKE) --preset fuzz >/dev/null

build/arm/build.ninja: CMakeLists.txt CMakePresets.json cmake/arm-none-eabi.cmake | deps
	$(CMAKE) --preset arm >/dev/null

host: build/host/build.ninja
	$(CMAKE) --build --preset host -j $(JOBS)

host-asan: build/host-asan/build.ninja
	$(CMAKE) --build --preset host-asan -j $(JOBS)

host-clang: build/host-clang/build.ninja
	$(CMAKE) --build --preset host-clang -j $(JOBS)

clang: host-clang

arm: build/arm/build.ninja
	$(CMAKE) --build --preset arm -j $(JOBS)

# The node's identifier and destination are build options; NODES lists the
# images to build beside velkor.elf (node 1 sending to 2 and node 2 sending
# to 1 are always built).
NODES ?= 1:2 2:1
empty :=
space := $(empty) $(empty)
nodes: build/arm/build.ninja
	$(CMAKE) --preset arm -DVELKOR_NODE_IMAGES="$(subst $(space),;,$(strip $(NODES)))" >/dev/null
	$(CMAKE) --build --preset arm -j $(JOBS) --target node-images
	@ls build/arm/bin/velkor-node*.elf

# Builds only the simulator it runs, not every host target.
run: build/host/build.ninja
	$(CMAKE) --build --preset host -j $(JOBS) --target velkor-sim
	./build/host/bin/velkor-sim --builtin default --out out
	bash tools/plot.sh out

test-host: host arm
	$(CTEST) --preset host -j $(JOBS)

test-asan: host-asan
	$(CTEST) --preset host-asan -j $(JOBS)

# The clang build is compiled (every warning an error) but its tests are
# not run again: they are the host tests, run with g++. It is built first,
# so that the test runs' summaries are the last lines printed.
test: host-clang test-host test-asan

size: arm
	$(CMAKE) --build --preset arm --target size-report

# BENCH_BASE_REV=REV: the table of speed and scale (tests/bench/speed_table.py)
# also measures a build of that earlier revision, in the same run (built
# under build/bench-base on first use); without it, this tree alone.
BENCH_BASE_REV ?=
bench_base = $(if $(BENCH_BASE_REV),$(shell bash tests/bench/base_build.sh $(BENCH_BASE_REV) build/bench-base 4))

bench: host
	@bash tools/bench.sh build/host/bin
	@echo
	@echo "== speed and scale$(if $(BENCH_BASE_REV), (before: $(BENCH_BASE_REV)))"
	@python3 tests/bench/speed_table.py sim build/host/bin $(if $(BENCH_BASE_REV),$(bench_base)/host/bin)

# A study's speed-up from one job to every core (30 runs of 3 days).
bench-chip: host arm
	bash tests/bench/chip_day.sh build/host/bin build/arm/bin/velkor.elf
	@echo
	@echo "== speed of the virtual chip$(if $(BENCH_BASE_REV), (before: $(BENCH_BASE_REV)))"
	@python3 tests/bench/speed_table.py chip build/host/bin build/arm/bin/velkor.elf \
	  $(if $(BENCH_BASE_REV),$(bench_base)/host/bin $(bench_base)/arm/bin/velkor.elf)

# A day of a network of real nodes: node 1 (velkor.elf's) and nodes 101 to
# 109, each sending to the scripted sink 2, 1, 2, 5 and 10 of them (images
# of identifiers that no test takes for missing).
BENCH_NETWORK_NODES := 101:2 102:2 103:2 104:2 105:2 106:2 107:2 108:2 109:2
bench-network: host
	$(MAKE) --no-print-directory nodes NODES="$(BENCH_NETWORK_NODES)"
	@echo
	@echo "== speed of a network of real nodes"
	@python3 tests/bench/speed_table.py network build/host/bin build/arm/bin

# Not part of make test: about 90 images built and run (a few minutes).
chip-mutants: host arm
	python3 tests/chip/mutants/run_mutants.py --chip build/host/bin/velkor-chip \
	  --out build/chip-mutants --jobs $(JOBS)
# After a change of the image (src/, Drivers/, platform/ezr32lg/) or of the
# chip's cycle accounting; a test holds the table to the image.
code-time-table: host arm
	python3 tools/gen_code_time.py --image build/arm/bin/velkor.elf \
	  --velkor-chip build/host/bin/velkor-chip --out platform/sim/code_time_table.cpp

# Random scenarios on both engines (tests/chip/engines_diff.py): N of DAYS
# days each, ENGINES_JOBS at a time; every scenario that differs is kept,
# made smaller, in build/engines-soak.
N ?= 100
DAYS ?= 1
ENGINES_SEED ?= 1
ENGINES_JOBS ?= 8
engines-soak: host arm
	python3 tests/chip/engines_diff.py --velkor-sim build/host/bin/velkor-sim \
	  --velkor-chip build/host/bin/velkor-chip --image build/arm/bin/velkor.elf \
	  --count $(N) --days $(DAYS) --seed $(ENGINES_SEED) --jobs $(ENGINES_JOBS) \
	  --keep build/engines-soak

bench-study: host
	bash tests/bench/study_speedup.sh build/host/bin/velkor-study

FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 5
FUZZ_HARNESSES := scenario_loader firmware transceiver radio_layer sensor_driver
fuzz: build/fuzz/build.ninja
	$(CMAKE) --build --preset fuzz -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_HARNESSES))
	bash tests/fuzz/run_campaign.sh build/fuzz/bin $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_HARNESSES)

SOAK_RUNS ?= 200
SOAK_DAYS ?= 7
SOAK_JOBS ?= 6
SOAK_SEED ?= 1
soak: host-asan
	./build/host-asan/bin/velkor-soak --sim build/host-asan/bin/velkor-sim --runs $(SOAK_RUNS) \
	  --days $(SOAK_DAYS) --jobs $(SOAK_JOBS) --seed $(SOAK_SEED) --keep build/soak-violations

lint: host
	bash tools/lint.sh

clean:
	rm -rf build out
