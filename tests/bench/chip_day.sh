#!/usr/bin/env bash
# Benchmark of the register-level virtual chip: host time of a simulated
# default day of the flashable image in velkor-chip (make bench-chip).
#   tests/bench/chip_day.sh [BIN_DIR] [IMAGE] [RUNS]
# Host time moves with the load of the machine: compare runs on a quiet one.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$top/build/host/bin}
image=${2:-$top/build/arm/bin/velkor.elf}
runs=${3:-3}
exec python3 - "$bin/velkor-chip" "$image" "$runs" <<'PY'
import subprocess, sys, tempfile, time
chip, image, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
best, summary = None, ""
with tempfile.TemporaryDirectory() as work:
    for run in range(1, runs + 1):
        start = time.monotonic()
        result = subprocess.run([chip, "--builtin", "default", "--image", image, "--out", work],
                                stdout=subprocess.PIPE, text=True, check=True)
        seconds = time.monotonic() - start
        print(f"run {run}: {seconds:.2f} s host time for a simulated day")
        best = seconds if best is None else min(best, seconds)
        summary = result.stdout
for line in summary.splitlines():
    if "core EM0" in line or "core cycles" in line:
        print(line)
print(f"best: {best:.2f} s host time per simulated day ({86400 / best:.0f}x real time; "
      f"goal: at most 10 s)")
PY
