#!/usr/bin/env bash
# Whether two builds of velkor-sim write the same bytes: every built-in
# scenario for a day with every output, the default scenario for six hours
# with --exact, every scenario file of tests/scenario, and a day with 100 and
# with 1,000 scripted neighbours (the table's networks; the larger one with
# console, passes, summary and pcap). For each: the output folders (diff -r),
# the exit status and what the run printed on stderr. A speed change must
# leave all of them alike.
#   tests/bench/same_outputs.sh BASE_BIN NEW_BIN
# The runs write under $TMPDIR (a day with 1,000 neighbours and its pcap
# files takes about 240 MB a build; each case is removed once compared).
# Exit status 0 when every case is the same, 1 otherwise.
set -uo pipefail
base=$1; new=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0

compare() {  # name, then velkor-sim's arguments
  local name=$1; shift
  local b=$work/base-$name n=$work/new-$name
  "$base/velkor-sim" "$@" --out "$b" >/dev/null 2>"$b.err"; echo $? >"$b.status"
  "$new/velkor-sim" "$@" --out "$n" >/dev/null 2>"$n.err"; echo $? >"$n.status"
  mkdir -p "$b" "$n"  # a refused scenario writes no folder
  if diff -r -q "$b" "$n" >/dev/null && cmp -s "$b.status" "$n.status" &&
     cmp -s "$b.err" "$n.err"; then
    echo "same     $name"
  else
    echo "DIFFERS  $name"
    diff -r -q "$b" "$n" | head -5
    cmp -s "$b.status" "$n.status" || echo "  exit status $(cat "$b.status") vs $(cat "$n.status")"
    cmp -s "$b.err" "$n.err" || echo "  stderr differs"
    differ=1
  fi
  rm -rf "$b" "$n" "$b.err" "$n.err" "$b.status" "$n.status"
}

neighbours() {  # file, count: the scenario tests/bench/speed_table.py measures
  PYTHONPATH="$top/tests/bench" python3 -c \
    'import sys, speed_table; speed_table.neighbours_scenario(sys.argv[1], int(sys.argv[2]))' "$1" "$2"
}

while read -r builtin _; do
  [ -n "$builtin" ] && compare "$builtin" --builtin "$builtin" --duration 1d
done < <("$new/velkor-sim" --list-builtins)
compare default-exact --builtin default --duration 6h --exact
for scenario in "$top"/tests/scenario/*.toml; do
  compare "$(basename "$scenario" .toml)" --scenario "$scenario"
done
neighbours "$work/n100.toml" 100
compare neighbours-100 --scenario "$work/n100.toml"
neighbours "$work/n1000.toml" 1000
compare neighbours-1000 --scenario "$work/n1000.toml" --outputs console,passes,summary,pcap
exit $differ
