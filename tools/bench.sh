#!/usr/bin/env bash
# Benchmarks of the simulator (make bench).
#   tools/bench.sh [BIN_DIR]   (default build/host/bin)
#
# 1. Simulated days per host second of a 30-day default run, with every
#    output file on and with none (bench_days; host time, so it moves with
#    the load of the machine: compare runs on a quiet one).
# 2. Instructions per simulated minute of a one-day run without outputs,
#    counted by valgrind's callgrind (the same on every run, whatever the
#    load), by layer: the firmware's own code, the simulated chip, the
#    world, the C and C++ libraries. Against it the limit: if the simulated
#    hardware cost nothing, a minute would cost what the firmware's own code
#    costs. Skipped when valgrind is not installed.
# 3. The micro-benchmarks (kernel, transceiver restart, node day).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/host/bin}

echo "== simulated days per host second (default scenario, 30 days)"
"$bin/bench_days" 30 || exit 1

echo
echo "== instructions per simulated minute (one day, no output files)"
if command -v valgrind >/dev/null 2>&1 && command -v callgrind_annotate >/dev/null 2>&1; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # bench_days --in-process leaves its output folder for the caller to
  # look at; here it goes under $work, removed with it.
  TMPDIR="$work" valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$bin/bench_days" --in-process 1 none >/dev/null 2>"$work/valgrind.log"
  callgrind_annotate --inclusive=no --auto=no --threshold=100 "$work/callgrind.out" >"$work/profile.txt" 2>/dev/null
  python3 - "$work/profile.txt" "$top" <<'EOF'
import re, sys
profile, top = sys.argv[1], sys.argv[2]
layers = ["firmware's own code (src, Drivers)", "EZRadio command layer (platform/common)",
          "simulated chip (platform/sim)", "world (sim/: transceiver, medium, peers, recorders)",
          "C and C++ libraries (and their inlined headers)", "the rest (harness, start-up)"]
def layer(text):
    # Sources of the project: relative to the top, or under it.
    where = text.split(":")[0].strip()
    if where.startswith(top + "/"): where = where[len(top) + 1:]
    if where.startswith("src/") or where.startswith("Drivers/"): return 0
    if where.startswith("platform/common/"): return 1
    if where.startswith("platform/sim/"): return 2
    if where.startswith("sim/"): return 3
    if where.startswith("/usr/include/") or re.search(r"\[[^]]*\.so[^]]*\]\s*$", text): return 4
    return 5
counts = [0] * len(layers)
total = 0
row = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*)$")
for text in open(profile):
    m = row.match(text)
    if not m:
        continue
    count = int(m.group(1).replace(",", ""))
    if "PROGRAM TOTALS" in text:
        total = count
        continue
    counts[layer(m.group(2))] += count
minutes = 1440
print(f"  {total / minutes:12,.0f} instructions per simulated minute")
for name, count in zip(layers, counts):
    print(f"  {count / minutes:12,.0f}  {100 * count / max(total, 1):5.1f} %  {name}")
own = counts[0] + counts[1]
if own > 0:
    print(f"  limit: {own / minutes:,.0f} per minute if the simulated hardware cost nothing "
          f"(the firmware and its command layer alone), {total / own:.1f}x below the count above")
EOF
else
  echo "  valgrind not installed (apt-get install valgrind): skipped"
fi

echo
echo "== micro-benchmarks"
for b in "$bin"/bench_kernel "$bin"/bench_radio_download "$bin"/bench_node; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  "$b"
done
