#!/usr/bin/env bash
# Runs each fuzz harness for a while on a copy of its committed corpus,
# several harnesses at a time, and prints per harness its runs, runs per
# second and libFuzzer's last coverage figures (cov: edges, ft: features).
# New inputs land in build/fuzz/corpus/<harness>, crashes in
# build/fuzz/findings/<harness>; the committed corpus is left as it is
# (minimise and copy by hand what is worth keeping).
#   run_campaign.sh BIN_DIR SECONDS JOBS HARNESS...
set -euo pipefail
bin=$1 seconds=$2 jobs=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(dirname "$bin")
run_one() {
  local h=$1
  mkdir -p "$work/corpus/$h" "$work/findings/$h"
  cp -n "$here/corpus/$h"/* "$work/corpus/$h/" 2>/dev/null || true
  "$bin/fuzz_$h" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
    -artifact_prefix="$work/findings/$h/" "$work/corpus/$h" >"$work/$h.log" 2>&1 || true
}
export -f run_one
export bin work seconds here
# Findings of this campaign only: those written after this mark.
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
status=0
printf '%-16s %12s %10s %8s %8s %s\n' harness runs runs/s cov ft findings
for h in "$@"; do
  log="$work/$h.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  last=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: [0-9]+' | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$work/findings/$h" -type f -newer "$stamp" | wc -l)
  printf '%-16s %12s %10s %8s %8s %s\n' "$h" "${runs:-0}" "$(( ${runs:-0} / seconds ))" "${cov:-?}" "${ft:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
