#!/usr/bin/env bash
# Every program of the build's bin folder answers --help: exit status 0,
# its usage on standard output, and nothing written into the folder it was
# started in (no file or folder named "--help").
# Usage: test_helper_help.sh BINDIR WORKDIR
set -uo pipefail
bin=$(cd "$1" && pwd); work=$2
rm -rf "$work"; mkdir -p "$work"
failed=0; checked=0
for program in "$bin"/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=$(basename "$program")
  here="$work/$name"; mkdir -p "$here"
  (cd "$here" && timeout 60 "$program" --help >"$work/$name.out" 2>"$work/$name.err" </dev/null)
  rc=$?
  left=$(ls -A "$here")
  if [ $rc -ne 0 ]; then
    echo "FAIL: $name --help exited $rc: $(head -c 200 "$work/$name.err")"; failed=1
  elif [ ! -s "$work/$name.out" ]; then
    echo "FAIL: $name --help printed nothing on standard output"; failed=1
  elif [ -n "$left" ]; then
    echo "FAIL: $name --help left in its folder: $left"; failed=1
  fi
  checked=$((checked + 1))
done
[ "$checked" -gt 10 ] || { echo "FAIL: only $checked programs in $bin"; exit 1; }
[ $failed -eq 0 ] || exit 1
echo "$checked programs answer --help"
