#!/usr/bin/env bash
# Renders the plots of a velkor-sim run from the tables in its output
# directory: energy.png (energy.csv) and day.png (events.csv).
# Usage: tools/plot.sh OUTDIR
set -euo pipefail
out=${1:?usage: plot.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "plot.sh: gnuplot is not installed (tools/install-deps.sh installs it)" >&2
  exit 3
fi
for f in energy.csv events.csv; do
  [ -f "$out/$f" ] || { echo "plot.sh: $out/$f missing" >&2; exit 2; }
done
# pngcairo when this gnuplot has it, the plain png terminal otherwise.
if gnuplot -e "set terminal" 2>&1 | grep -qw pngcairo; then
  terminal="pngcairo noenhanced font 'sans,10'"
else
  terminal="png noenhanced"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# energy.csv has a header line; rows without a level (a pass the run ended
# in) are left out.
awk -F, 'NR > 1 && $4 != ""' "$out/energy.csv" >"$work/energy.csv"
awk -F, -v w="$work" '
  NR == 1 { next }
  { h = $1 / 3.6e12 }
  $2 == "window_open"  { open = h; opened = 1 }
  $2 == "window_close" && opened { printf "%.6f,%.6f\n", open, h > (w "/windows.csv"); opened = 0 }
  $2 == "node_tx"      { printf "%.6f\n", h > (w "/node_tx.csv") }
  $2 == "air"          { printf "%.6f\n", h > (w "/air.csv") }
  $2 == "rx_logged"    { printf "%.6f\n", h > (w "/rx.csv") }
  $2 == "crc_error"    { printf "%.6f\n", h > (w "/crc.csv") }
' "$out/events.csv"
# gnuplot refuses an empty table: give each one a point outside the range.
for t in windows node_tx air rx crc; do
  [ -s "$work/$t.csv" ] || echo "-1,-1" >"$work/$t.csv"
done

run() {
  local script=$1; shift
  sed "s|@terminal|$terminal|" "$here/plots/$script" >"$work/$script"
  gnuplot "$@" "$work/$script"
}
run energy.gp -e "input='$work/energy.csv'; output='$out/energy.png'"
run day.gp -e "windows='$work/windows.csv'; node_tx='$work/node_tx.csv'; air='$work/air.csv'; rx='$work/rx.csv'; crc='$work/crc.csv'; output='$out/day.png'"
echo "plot.sh: wrote $out/energy.png and $out/day.png"
