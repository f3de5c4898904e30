#!/usr/bin/env bash
# tools/plot.sh renders energy.png and day.png from a run's tables: real
# PNG files of the planned size with something drawn in them.
# Usage: test_plots.sh INSTRUMENTED_RUN PLOT_SH WORKDIR
set -uo pipefail
run=$1; plot=$2; work=$3
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v gnuplot >/dev/null 2>&1; then echo "gnuplot not installed: skipped"; exit 77; fi
rm -rf "$work"; mkdir -p "$work"
"$run" default 6h "$work" >/dev/null || fail "run exited $?"
bash "$plot" "$work" || fail "plot.sh exited $?"

# Signature, IHDR chunk, width and height (big-endian at offsets 16 and 20).
png_size() {
  local head
  head=$(od -An -tx1 -N24 -v "$1" | tr -d ' \n')
  [ "${head:0:16}" = "89504e470d0a1a0a" ] || { echo "bad-signature"; return; }
  [ "${head:24:8}" = "49484452" ] || { echo "no-ihdr"; return; }
  echo "$((16#${head:32:8}))x$((16#${head:40:8}))"
}
[ "$(png_size "$work/energy.png")" = "1200x520" ] || fail "energy.png: $(png_size "$work/energy.png")"
[ "$(png_size "$work/day.png")" = "1200x420" ] || fail "day.png: $(png_size "$work/day.png")"
for f in energy.png day.png; do
  size=$(stat -c %s "$work/$f")
  [ "$size" -gt 8000 ] || fail "$f is only $size bytes"
done
# A run without its tables is refused with a reason.
mkdir -p "$work/empty"
bash "$plot" "$work/empty" 2>/dev/null && fail "plot.sh accepted a directory without tables"
echo "plots ok"
