#!/usr/bin/env bash
# Speed-up of a study with the number of jobs: the same study (default
# scenario, 30 seeds of 3 simulated days unless told otherwise) run with
# 1, 2, 4, 8 and all cores, host wall time of each, speed-up over one job.
# Usage: study_speedup.sh VELKOR_STUDY [RUNS] [DURATION]
set -euo pipefail
study=$1; runs=${2:-30}; duration=${3:-3d}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs_list=(1 2 4 8 "$cores")
echo "study of $runs runs of $duration (default scenario), $cores cores"
printf '%6s %10s %9s %11s\n' jobs "wall (s)" speed-up efficiency
base=
for jobs in "${jobs_list[@]}"; do
  [ "$jobs" -le "$cores" ] || continue
  start=$(date +%s.%N)
  "$study" --builtin default --seeds "1..$runs" --duration "$duration" --jobs "$jobs" \
    --no-plot --out "$work/j$jobs" 2>/dev/null
  end=$(date +%s.%N)
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  [ -n "$base" ] || base=$wall
  cmp -s "$work/j1/study.csv" "$work/j$jobs/study.csv" || { echo "tables differ at $jobs jobs"; exit 1; }
  awk -v j="$jobs" -v w="$wall" -v b="$base" \
    'BEGIN { printf "%6d %10.2f %8.2fx %10.0f %%\n", j, w, b / w, 100 * b / w / j }'
done
