#!/usr/bin/env bash
# The simulator's shortcuts against its exact path: a three-day run of the
# default scenario with the shortcuts on and with --exact writes the same
# bytes in each of its output files.
# Usage: test_exact_path.sh VELKOR_SIM WORKDIR
set -uo pipefail
sim=$1; work=$2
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
echo "fast path and exact path agree"
