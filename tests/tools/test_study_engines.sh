#!/usr/bin/env bash
# velkor-study on either engine: --engine chip runs velkor-chip (the one
# beside velkor-study) for every run of a study of two scenarios and five
# seeds; the table has the host engine's runs, exit statuses and columns,
# and each run the same passes and frames on both engines. --engine and
# --sim are one choice, and an unknown engine is refused.
# Usage: test_study_engines.sh VELKOR_STUDY WORKDIR
set -uo pipefail
study=$1; work=$2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"

runs=(--builtin default --builtin alone --seeds 1..5 --duration 20m --no-plot --jobs 4)
"$study" "${runs[@]}" --out "$work/host" 2>"$work/host.err" || fail "host study: $(cat "$work/host.err")"
"$study" "${runs[@]}" --engine chip --out "$work/chip" 2>"$work/chip.err" \
  || fail "chip study: $(cat "$work/chip.err")"
host=$work/host/study.csv; chip=$work/chip/study.csv
[ "$(wc -l <"$chip")" -eq 11 ] || fail "chip study: $(wc -l <"$chip") lines, not a header and 10 runs"
[ "$(cut -d, -f1-4 "$chip")" = "$(cut -d, -f1-4 "$host")" ] || fail "runs or statuses differ"
[ "$(cut -d, -f4 "$chip" | sort -u | tr '\n' ' ')" = "0 exit_status " ] || fail "a run failed: $(cat "$chip")"
[ "$(head -1 "$chip")" = "$(head -1 "$host")" ] || fail "columns differ"
grep -q "10 runs, 0 failed" "$work/chip.err" || fail "no count: $(cat "$work/chip.err")"
grep -q "^velkor-chip: " "$work/chip/alone-seed3/summary.txt" || fail "the runs were not the chip's"
# Passes and frames: the figures both engines must agree on.
for column in passes data_sent sync_sent; do
  index=$(head -1 "$host" | tr ',' '\n' | grep -nx "$column" | cut -d: -f1)
  [ -n "$index" ] || fail "no column $column"
  [ "$(cut -d, -f"$index" "$chip")" = "$(cut -d, -f"$index" "$host")" ] \
    || fail "$column differs: $(paste -d' ' <(cut -d, -f1,"$index" "$host") <(cut -d, -f"$index" "$chip"))"
done

expect_usage() {
  "$study" "$@" >/dev/null 2>"$work/err"; rc=$?
  [ "$rc" -eq 64 ] || fail "'$*' exited $rc, not 64: $(cat "$work/err")"
}
expect_usage --builtin default --seeds 1 --out "$work/x" --engine chip --sim /bin/true
expect_usage --builtin default --seeds 1 --out "$work/x" --engine qemu
# What the study prints must reach its reader.
"$study" --help >/dev/full 2>"$work/err"; rc=$?
[ "$rc" -eq 74 ] && grep -q "^velkor-study: writing the standard output failed" "$work/err" \
  || fail "--help >/dev/full exited $rc: $(cat "$work/err")"
echo "study engines ok"
