#!/usr/bin/env bash
# The simulator's shortcuts against its exact path: a three-day run of the
# default scenario with the shortcuts on and with --exact writes the same
# bytes in each of its output files; so does a run whose transceiver gives
# no clear-to-send for a while in the middle of a configuration's polls.
# Usage: test_exact_path.sh VELKOR_SIM WORKDIR SCENARIO_DIR
set -uo pipefail
sim=$1; work=$2; scenarios=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"
"$sim" --builtin default --duration 3d --out "$work/fast" >"$work/fast.out" ||
  fail "run with shortcuts exited $?"
"$sim" --builtin default --duration 3d --exact --out "$work/exact" >"$work/exact.out" ||
  fail "exact run exited $?"
for f in console.log frames.pcap passes.csv signals.vcd ledger.csv events.csv energy.csv \
         summary.txt; do
  [ -s "$work/exact/$f" ] || fail "$f missing or empty"
done
# Every file either run wrote, byte for byte.
[ "$(ls "$work/fast")" = "$(ls "$work/exact")" ] || fail "the two runs wrote other files"
for path in "$work/exact"/*; do
  f=$(basename "$path")
  cmp "$work/fast/$f" "$path" || fail "$f differs between the two paths"
done
# Three days of one-minute passes, all of them in both files.
passes=$(($(wc -l <"$work/exact/passes.csv") - 1))
[ "$passes" -ge 4300 ] || fail "only $passes passes in three days"
"$sim" --scenario "$scenarios/radio_no_cts.toml" --out "$work/fault-fast" >/dev/null ||
  fail "fault run with shortcuts exited $?"
"$sim" --scenario "$scenarios/radio_no_cts.toml" --exact --out "$work/fault-exact" >/dev/null ||
  fail "exact fault run exited $?"
[ "$(ls "$work/fault-fast")" = "$(ls "$work/fault-exact")" ] || fail "the fault runs wrote other files"
for path in "$work/fault-exact"/*; do
  cmp "$work/fault-fast/$(basename "$path")" "$path" || fail "$(basename "$path") of the fault run differs"
done
grep -q "ERROR: Radio configuration failed!" "$work/fault-exact/console.log" ||
  fail "the fault run never timed out a configuration"
echo "fast path and exact path agree"
