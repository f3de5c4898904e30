#!/usr/bin/env bash
# velkor-report: the side-by-side table for one day at three harvest scales,
# the same bytes on every run, and refusals of bad arguments.
# Usage: test_report.sh VELKOR_REPORT
set -uo pipefail
report=$1
fail() { echo "FAIL: $*"; exit 1; }

out=$("$report" --builtin default --days 1) || fail "report exited $?"
header=$(grep -E '^ +duty_cycling +lin_quad_tracking +fixed 10 % +fixed 50 % +break-even fixed [0-9]+ %$' <<<"$out") \
  || fail "no column header in: $out"
for row in "level RMS deviation from 0.65" "level mean |deviation|" "passes within 0.65 +/- 0.05" \
           "passes at the 4 % floor" "passes without energy" "minutes at a full store" \
           "mean duty cycle" "duty cycle standard deviation"; do
  line=$(grep -F -- "$row" <<<"$out") || fail "row '$row' missing"
  cells=$(sed "s/^$(printf '%s' "$row" | sed 's/[][\.*^$/|+]/\\&/g')//" <<<"$line" | wc -w)
  [ "$cells" -ge 5 ] || fail "row '$row' has too few cells: $line"
done
# A fixed duty cycle has no spread; the controllers do.
grep -F "duty cycle standard deviation" <<<"$out" | grep -qE '0\.00 % +0\.00 % +0\.00 %$' \
  || fail "fixed policies should have a spread of 0"
grep -q "energy-neutral duty cycle of the harvest 64.9 %" <<<"$out" || fail "bound at x1"

again=$("$report" --builtin default --days 1)
[ "$out" = "$again" ] || fail "two runs differ"

weak=$("$report" --builtin default --days 1 --harvest-scale 0.5) || fail "x0.5 exited $?"
grep -q "harvest x0.50" <<<"$weak" || fail "scale not shown"
grep -q "energy-neutral duty cycle of the harvest 32.5 %" <<<"$weak" || fail "bound at x0.5"
[ "$weak" != "$out" ] || fail "scale changes nothing"

# The first days left out: the start-up transient (a store full from
# power-up) is gone from every figure of the controllers, and the header
# names the days the figures cover.
week=$("$report" --builtin default --days 7) || fail "7 days exited $?"
late=$("$report" --builtin default --days 7 --skip-days 2) || fail "--skip-days exited $?"
grep -q "^controller report: default, days 3-7 of 7 (the first 2 left out), harvest x1.00$" <<<"$late" \
  || fail "skipped days not in the header: $late"
full_row() { grep -F "minutes at a full store" <<<"$1" | awk '{print $6, $7}'; }
[ "$(full_row "$week" | awk '{print ($1 > 0 && $2 > 0)}')" = 1 ] \
  || fail "the controllers should fill the store in the first days: $(full_row "$week")"
[ "$(full_row "$late")" = "0 0" ] || fail "transient left in: $(full_row "$late")"
grep -F "level min .. max" <<<"$late" | awk '{print $5}' | grep -q '\.\.0\.[0-9]*$' \
  || fail "duty_cycling reaches a full store after day 2"
[ "$("$report" --builtin default --days 7 --skip-days 0)" = "$week" ] || fail "--skip-days 0 changes the report"

for bad in "--days 3 --skip-days 3" "--days 3 --skip-days -1" "--days 3 --skip-days x" \
           "--days 3 --skip-days" "--days 0" "--days x" "--harvest-scale 0" "--harvest-scale -1" "--harvest-scale 1e9" \
           "--frobnicate" ""; do
  # shellcheck disable=SC2086
  "$report" --builtin default $bad >/dev/null 2>&1
  rc=$?
  [ $rc -eq 64 ] || fail "'$bad' exited $rc, not 64 (usage)"
done
"$report" --builtin no-such-scenario --days 1 >/dev/null 2>&1 && fail "unknown built-in accepted"
"$report" --scenario /nonexistent.toml --days 1 >/dev/null 2>&1 && fail "missing file accepted"
"$report" --days 1 >/dev/null 2>&1 && fail "report without a scenario accepted"
# An option's value after "=" is the same as after a space; an option given
# twice, or a flag given a value, is refused.
[ "$("$report" --builtin=default --days=7)" = "$week" ] || fail "--days=7 differs from --days 7"
for bad in "--days 1 --days 2" "--days=1 --days 1" "--skip-days 0 --skip-days=1 --days 3" \
           "--harvest-scale 1 --harvest-scale 2 --days 1" "--series=1 --days 1" "--days="; do
  # shellcheck disable=SC2086
  msg=$("$report" --builtin default $bad 2>&1 >/dev/null)
  rc=$?
  [ $rc -eq 64 ] || fail "'$bad' exited $rc, not 64 (usage)"
  grep -qE "given twice|takes no value|wants a whole number" <<<"$msg" || fail "'$bad' said: $msg"
done
msg=$("$report" --builtin default --days 1 --days 2 2>&1 >/dev/null)
grep -q "^velkor-report: --days given twice$" <<<"$msg" || fail "repeated --days said: $msg"

# SIGINT and SIGTERM end a long report with the interrupted status (5),
# its controller child with it, and no table.
for signal in INT TERM; do
  "$report" --builtin default --days 3660 >"${TMPDIR:-/tmp}/report-$$.out" 2>"${TMPDIR:-/tmp}/report-$$.err" &
  pid=$!
  sleep 0.5
  kill -s "$signal" "$pid"
  wait "$pid"; rc=$?
  [ $rc -eq 5 ] || fail "SIG$signal: exit status $rc, not 5"
  grep -q "^velkor-report: interrupted$" "${TMPDIR:-/tmp}/report-$$.err" || fail "SIG$signal: $(cat "${TMPDIR:-/tmp}/report-$$.err")"
  [ ! -s "${TMPDIR:-/tmp}/report-$$.out" ] || fail "SIG$signal: a table was printed"
  sleep 0.2
  pgrep -f -- "--series --days 3660" >/dev/null && fail "SIG$signal: the controller child runs on"
done
rm -f "${TMPDIR:-/tmp}/report-$$.out" "${TMPDIR:-/tmp}/report-$$.err"

# A table (or the help) that cannot reach standard output is an output error.
for args in "--builtin default --days 1" "--help"; do
  # shellcheck disable=SC2086
  msg=$("$report" $args 2>&1 >/dev/full); rc=$?
  [ $rc -eq 74 ] || fail "'$args' to /dev/full exited $rc, not 74"
  grep -q "^velkor-report: writing the standard output failed" <<<"$msg" || fail "'$args' to /dev/full said: $msg"
done
echo "report ok"
