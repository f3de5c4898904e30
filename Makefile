# velkor: top-level commands.
#   make        build the host programs and the Cortex-M3 firmware objects
#   make run    run the simulator on its default scenario (writes out/)
#   make test   build everything and run every test (host, sanitizers, target)
#   make size   firmware footprint and worst-case stack on Cortex-M3
#   make bench  benchmarks of the simulator
#   make bench-study  speed-up of a study from one job to every core
#   make bench-chip   host time of a simulated day of velkor.elf in velkor-chip

JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all deps host host-asan arm run test test-host test-asan size bench bench-study bench-chip lint clean

all: host arm

deps:
	@bash tools/install-deps.sh

build/host/build.ninja: CMakeLists.txt CMakePresets.json | deps
	$(CMAKE) --preset host >/dev/null

build/host-asan/build.ninja: CMakeLists.txt CMakePresets.json | deps
	$(CMAKE) --preset host-asan >/dev/null

build/arm/build.ninja: CMakeLists.txt CMakePresets.json cmake/arm-none-eabi.cmake | deps
	$(CMAKE) --preset arm >/dev/null

host: build/host/build.ninja
	$(CMAKE) --build --preset host -j $(JOBS)

host-asan: build/host-asan/build.ninja
	$(CMAKE) --build --preset host-asan -j $(JOBS)

arm: build/arm/build.ninja
	$(CMAKE) --build --preset arm -j $(JOBS)

# Builds only the simulator it runs, not every host target.
run: build/host/build.ninja
	$(CMAKE) --build --preset host -j $(JOBS) --target velkor-sim
	./build/host/bin/velkor-sim --builtin default --out out
	bash tools/plot.sh out

test-host: host arm
	$(CTEST) --preset host -j $(JOBS)

test-asan: host-asan
	$(CTEST) --preset host-asan -j $(JOBS)

test: test-host test-asan

size: arm
	$(CMAKE) --build --preset arm --target size-report

bench: host
	@bash tools/bench.sh build/host/bin

# A study's speed-up from one job to every core (30 runs of 3 days).
bench-chip: host arm
	bash tests/bench/chip_day.sh build/host/bin build/arm/bin/velkor.elf

bench-study: host
	bash tests/bench/study_speedup.sh build/host/bin/velkor-study

lint: host
	bash tools/lint.sh

clean:
	rm -rf build out
