#!/usr/bin/env bash
# Every status of the table of exit statuses, reached by a real invocation
# of the programs (5, interrupted, is the SIGINT test's; 3 and 4 need a
# firmware that misuses the chip or sleeps for ever: the kernel's tests).
# Usage: test_exit_status.sh VELKOR_SIM VELKOR_REPORT WORKDIR
set -uo pipefail
sim=$1; report=$2; work=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"

printf 'duration = "1x"\n' >"$work/bad.toml"
touch "$work/a-file"
# velkor-report alone, without its sibling, and beside a sibling that fails.
mkdir -p "$work/alone" "$work/failing"
cp "$report" "$work/alone/velkor-report"
cp "$report" "$work/failing/velkor-report"
printf '#!/bin/sh\nexit 1\n' >"$work/failing/velkor-report-lqt"
chmod +x "$work/failing/velkor-report-lqt"

expect() {
  local status=$1; shift
  "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq "$status" ] || fail "'$*' exited $rc, not $status: $(head -c 400 "$work/err")"
}
expect 0 "$sim" --builtin default --duration 10m --out "$work/ok"
expect 2 "$sim" --builtin no-sensor --duration 1m --out "$work/halt"
expect 64 "$sim" --frobnicate
expect 64 "$sim" --builtin default --out "$work/x" --seed 9223372036854775808
expect 64 "$sim" --builtin default --out "$work/x" --outputs console,bogus
expect 64 "$sim" --builtin default --out "$work/x" --vcd-from 2h --vcd-to 1h
expect 64 "$report" --builtin default --days 0
expect 65 "$sim" --scenario "$work/bad.toml" --out "$work/x"
expect 65 "$sim" --scenario "$work/bad.toml" --check
expect 65 "$report" --scenario "$work/bad.toml" --days 1
expect 66 "$sim" --scenario "$work/missing.toml" --out "$work/x"
grep -q "missing.toml: cannot open the scenario file: No such file or directory" "$work/err" \
  || fail "no file name and reason: $(cat "$work/err")"
expect 66 "$report" --scenario "$work/missing.toml" --days 1
expect 70 "$work/failing/velkor-report" --builtin default --days 1
expect 71 "$work/alone/velkor-report" --builtin default --days 1
expect 73 "$sim" --builtin default --duration 10m --out "$work/a-file/out"
grep -q "a-file/out" "$work/err" || fail "no directory named: $(cat "$work/err")"
expect 74 sh -c '"$1" --series --days 1 >/dev/full' sh "$report"
grep -q "^velkor-report: writing the standard output failed: No space left on device" "$work/err" \
  || fail "no reason for the failed standard output: $(cat "$work/err")"
expect 74 sh -c '"$1" --builtin default --days 1 >/dev/full' sh "$report"
expect 74 sh -c '"$1" --help >/dev/full' sh "$report"
expect 74 sh -c '"$1" --builtin default --duration 10m --out "$2" >/dev/full' sh "$sim" "$work/full"
# The table itself is in --help, from one source for both programs.
"$sim" --help >"$work/sim-help" || fail "velkor-sim --help"
"$report" --help >"$work/report-help" || fail "velkor-report --help"
sed -n '/^Exit status:/,$p' "$work/sim-help" >"$work/sim-table"
sed -n '/^Exit status:/,$p' "$work/report-help" >"$work/report-table"
for status in 0 2 3 4 5 64 65 66 70 71 73 74; do
  grep -qE "^  $status +[a-z]" "$work/sim-table" || fail "status $status not in velkor-sim --help"
done
cmp -s <(head -13 "$work/sim-table") <(head -13 "$work/report-table") \
  || fail "velkor-sim and velkor-report show different tables"
echo "exit statuses ok"
