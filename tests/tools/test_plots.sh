#!/usr/bin/env bash
# tools/plot.sh renders energy.png and day.png from a run's tables: real
# PNG files of the planned size, the same bytes twice; the tables they are
# drawn from (--tables) hold the span asked for, the days of a long run as
# min/mean/max and the hours as counts; bad arguments are refused; a
# folder name is never read as gnuplot syntax.
# Usage: test_plots.sh INSTRUMENTED_RUN PLOT_SH WORKDIR
set -uo pipefail
run=$1; plot=$2; work=$3
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v gnuplot >/dev/null 2>&1; then echo "gnuplot not installed: skipped"; exit 77; fi
rm -rf "$work"; mkdir -p "$work"

# Signature, IHDR chunk, width and height (big-endian at offsets 16 and 20).
png_size() {
  local head
  head=$(od -An -tx1 -N24 -v "$1" | tr -d ' \n')
  [ "${head:0:16}" = "89504e470d0a1a0a" ] || { echo "bad-signature"; return; }
  [ "${head:24:8}" = "49484452" ] || { echo "no-ihdr"; return; }
  echo "$((16#${head:32:8}))x$((16#${head:40:8}))"
}
expect_png() {  # FILE SIZE
  [ "$(png_size "$1")" = "$2" ] || fail "$1: $(png_size "$1"), not $2"
  local bytes; bytes=$(stat -c %s "$1")
  [ "$bytes" -gt 8000 ] || fail "$1 is only $bytes bytes"
}

# --- A 6-hour run: the first hour by default, any span on request.
six=$work/six; mkdir -p "$six"
"$run" default 6h "$six" >/dev/null || fail "run exited $?"
bash "$plot" "$six" --tables "$six/t" >/dev/null || fail "plot.sh exited $?"
expect_png "$six/energy.png" 1200x520
expect_png "$six/day.png" 1200x420  # no hourly counts under a day
cp "$six/energy.png" "$six/energy.first"; cp "$six/day.png" "$six/day.first"
bash "$plot" "$six" >/dev/null || fail "second plot.sh exited $?"
cmp -s "$six/energy.png" "$six/energy.first" && cmp -s "$six/day.png" "$six/day.first" \
  || fail "two renderings differ"
# energy.png: hours, up to the last pass; day.png: minutes 0 to 60.
awk -F, 'NR == 1 && $1 > 0.04 { exit 1 } END { if ($1 > 6 || $1 < 5.9) exit 1 }' "$six/t/plot-energy.csv" \
  || fail "energy table does not span the run in hours"
awk -F, '$1 < 0 || $2 > 60 || $1 >= $2 { exit 1 }' "$six/t/plot-windows.csv" || fail "windows outside the first hour"
[ "$(wc -l <"$six/t/plot-windows.csv")" -ge 55 ] || fail "too few windows in the first hour"
[ ! -f "$six/t/plot-hourly.csv" ] || fail "hourly counts for a run under a day"

bash "$plot" "$six" --from 2h --to 2h05m --tables "$six/span" >/dev/null || fail "span exited $?"
expect_png "$six/day.png" 1200x420
# The windows open just before each minute: five whole ones in the span,
# the one open at 2h cut at its start and the one opening at 2h04m59s cut
# at the end; each at most 20 s, all inside 120..125 min.
awk -F, '$1 < 120 || $2 > 125 || $2 - $1 > 0.34 { exit 1 }' "$six/span/plot-windows.csv" \
  || fail "span windows: $(cat "$six/span/plot-windows.csv")"
[ "$(wc -l <"$six/span/plot-windows.csv")" -eq 6 ] || fail "$(wc -l <"$six/span/plot-windows.csv") windows in 5 min"
[ "$(head -1 "$six/span/plot-windows.csv" | cut -d, -f1)" = 120.000000 ] || fail "first window not cut at 2h"
[ "$(tail -1 "$six/span/plot-windows.csv" | cut -d, -f2)" = 125.000000 ] || fail "last window not cut at 2h05m"
# The node sends once per window: as many transmissions as windows, give or take the SYNC.
tx=$(awk -F, '$1 >= 120 && $1 <= 125' "$six/span/plot-node_tx.csv" | wc -l)
[ "$tx" -ge 5 ] && [ "$tx" -le 7 ] || fail "$tx transmissions in the span"

# --- A folder whose name is gnuplot syntax: a quote that would end the
# string and a command after it. The plots are drawn into it all the
# same, and the command never runs.
odd="$work/x'; system('touch INJECTED'); y='"
mkdir -p "$odd"
plot_abs=$(cd "$(dirname "$plot")" && pwd)/$(basename "$plot")
cp "$six"/*.csv "$six"/summary.txt "$odd"/ 2>/dev/null
(cd "$work" && bash "$plot_abs" "$odd" >/dev/null) || fail "plot.sh on an odd folder name exited $?"
[ ! -e "$work/INJECTED" ] || fail "a folder name ran a gnuplot command"
expect_png "$odd/energy.png" 1200x520
expect_png "$odd/day.png" 1200x420

# --- A day: the hourly counts below the timeline, one row an hour and
# one more that ends the last step at the end of the run.
day=$work/day; mkdir -p "$day"
"$run" default 1d "$day" >/dev/null || fail "1-day run exited $?"
bash "$plot" "$day" --tables "$day/t" >/dev/null || fail "1-day plot.sh exited $?"
expect_png "$day/day.png" 1200x1020
# The counts in strips of their own scale: windows (60 an hour) and frames
# sent (62) two whole ticks apart on theirs, the damaged frames on whole
# ticks.
read -r _ _ lo hi step < <(grep '^strip windows_sent ' "$day/t/plot-axes.csv") || fail "no windows strip"
awk -v lo="$lo" -v hi="$hi" -v st="$step" 'BEGIN { exit !(2 / (hi - lo) >= 0.2 && st == int(st) && st >= 1) }' \
  || fail "windows and frames sent lie on each other: range $lo..$hi, step $step"
read -r _ _ _ dhi dstep < <(grep '^strip damaged ' "$day/t/plot-axes.csv") || fail "no damaged strip"
top=$(head -24 "$day/t/plot-hourly.csv" | awk -F, '$5 > m { m = $5 } END { print m + 0 }')
awk -v hi="$dhi" -v st="$dstep" -v top="$top" 'BEGIN { exit !(st == int(st) && st >= 1 && hi > top) }' \
  || fail "damaged strip: range 0..$dhi, step $dstep for a highest hour of $top"
grep -qx 'span_unit min' "$day/t/plot-axes.csv" || fail "an hour's span not in minutes"
# A span under two minutes is drawn in seconds, under two seconds in ms.
bash "$plot" "$day" --from 2m --to 2m30s --tables "$day/s" >/dev/null || fail "30 s span exited $?"
grep -qx 'span_unit s' "$day/s/plot-axes.csv" || fail "30 s span: $(head -1 "$day/s/plot-axes.csv")"
awk -F, '$1 < 120 || $2 > 150 { exit 1 }' "$day/s/plot-windows.csv" || fail "30 s span windows not in seconds"
bash "$plot" "$day" --from 2m13s --to 2m13.5s --tables "$day/ms" >/dev/null || fail "500 ms span exited $?"
grep -qx 'span_unit ms' "$day/ms/plot-axes.csv" || fail "500 ms span: $(head -1 "$day/ms/plot-axes.csv")"
[ "$(wc -l <"$day/t/plot-hourly.csv")" -eq 25 ] || fail "$(wc -l <"$day/t/plot-hourly.csv") hourly rows"
opened=$(grep -c ',window_open,' "$day/events.csv")
counted=$(head -24 "$day/t/plot-hourly.csv" | awk -F, '{ s += $2 } END { print s }')
[ "$opened" = "$counted" ] || fail "windows per hour add up to $counted, events.csv has $opened"

# --- Past a week, energy.png shows each day's min/mean/max; a fixture
# of eight days, two passes a day, one of them without a level.
long=$work/long
mkdir -p "$long"
echo "velkor-sim: fixture, 8d 00:00:00 simulated, reached the end" >"$long/summary.txt"
{
  echo "pass,t_ns,t_h,battery,duty_cycle,harvested"
  for d in 0 1 2 3 4 5 6 7; do
    echo "$((2 * d + 1)),$((d * 86400))000000000,0,0.5,20,10"
    if [ "$d" = 3 ]; then
      echo "$((2 * d + 2)),$((d * 86400 + 43200))000000000,0,,,30"
    else
      echo "$((2 * d + 2)),$((d * 86400 + 43200))000000000,0,0.7,40,30"
    fi
  done
} >"$long/energy.csv"
bash "$plot" "$long" --tables "$long/t" >/dev/null || fail "8-day plot.sh exited $?"
expect_png "$long/energy.png" 1200x520
[ ! -f "$long/day.png" ] || fail "day.png without events.csv or hourly.csv"
expected=$(for d in 0 1 2 3 4 5 6 7; do
  if [ "$d" = 3 ]; then echo "3.5,0.500000,0.500000,0.500000,0.2000,0.200000,0.2000,10.000000"
  else echo "$d.5,0.500000,0.600000,0.700000,0.2000,0.300000,0.4000,20.000000"; fi
done)
[ "$(cat "$long/t/plot-energy.csv")" = "$expected" ] || fail "daily table: $(cat "$long/t/plot-energy.csv")"

# The same from hourly.csv alone (columns found by name, in any order):
# daily means weighted by the passes of each hour, and the hourly counts
# as each day's min/mean/max.
hourly=$work/hourly
mkdir -p "$hourly"
echo "velkor-sim: fixture, 8d 00:00:00 simulated, reached the end" >"$hourly/summary.txt"
{
  echo "hour,passes,t_ns,level_min,level_mean,level_max,duty_min,duty_mean,duty_max,harvested_mean,windows,frames_sent,frames_heard,frames_damaged,crc_error_lines"
  for d in 0 1 2 3 4 5 6 7; do
    echo "$((24 * d)),60,$((d * 86400))000000000,0.4,0.5,0.6,10,20,30,10,60,61,100,1,0"
    echo "$((24 * d + 12)),30,$((d * 86400 + 43200))000000000,0.6,0.8,0.9,30,50,70,40,30,30,50,3,9"
  done
} >"$hourly/hourly.csv"
bash "$plot" "$hourly" --tables "$hourly/t" >/dev/null || fail "hourly-only plot.sh exited $?"
expect_png "$hourly/energy.png" 1200x520
expect_png "$hourly/day.png" 1200x600  # the counts alone
# Past a week the damaged frames are each day's mean and highest hour (3),
# on a range that holds the highest.
read -r _ _ _ dhi _ < <(grep '^strip damaged ' "$hourly/t/plot-axes.csv") || fail "no damaged strip"
awk -v hi="$dhi" 'BEGIN { exit !(hi > 3) }' || fail "damaged strip to $dhi, below the highest hour (3)"
expected=$(for d in 0 1 2 3 4 5 6 7; do echo "$d.5,0.400000,0.600000,0.900000,0.1000,0.300000,0.7000,20.000000"; done)
[ "$(cat "$hourly/t/plot-energy.csv")" = "$expected" ] || fail "daily table from hours: $(cat "$hourly/t/plot-energy.csv")"
expected=$(for d in 0 1 2 3 4 5 6 7; do echo "$d.5,30,45.0000,60,30,45.5000,61,50,75.0000,100,1,2.0000,3"; done)
[ "$(cat "$hourly/t/plot-hourly.csv")" = "$expected" ] || fail "daily counts: $(cat "$hourly/t/plot-hourly.csv")"

# --- One table alone (velkor-sim --outputs events, or energy): the plot
# it feeds, drawn; the other left out; no summary.txt to take the run's
# length from.
for only in events energy; do
  d=$work/only-$only; mkdir -p "$d"
  cp "$six/$only.csv" "$d/"
  msg=$(bash "$plot" "$d" 2>&1 >/dev/null); rc=$?
  [ $rc -eq 0 ] || fail "$only.csv alone: plot.sh exited $rc ($msg)"
  if [ "$only" = events ]; then
    expect_png "$d/day.png" 1200x420; [ ! -e "$d/energy.png" ] || fail "energy.png from events.csv"
  else
    expect_png "$d/energy.png" 1200x520; [ ! -e "$d/day.png" ] || fail "day.png from energy.csv"
  fi
done

# --- A span past the end is refused before any plot is drawn: the plots
# already in the folder stay as they were.
cp "$six/energy.png" "$six/energy.kept"; cp "$six/day.png" "$six/day.kept"
touch -d @0 "$six/energy.png" "$six/day.png"
msg=$(bash "$plot" "$six" --from 7h 2>&1 >/dev/null); rc=$?
[ $rc -eq 64 ] || fail "--from past the end exited $rc, not 64"
[ "$msg" = "plot.sh: --from 7h is at or past the end of the run" ] || fail "--from past the end said: $msg"
[ "$(stat -c %Y "$six/energy.png")" = 0 ] && [ "$(stat -c %Y "$six/day.png")" = 0 ] \
  || fail "a refused --from rewrote a plot"

# --- A gnuplot whose output a full disk cut short (it still exits 0): the
# plot is refused with 74 and the one already in the folder stays.
mkdir -p "$work/cutbin"
cat >"$work/cutbin/gnuplot" <<'GNUPLOT'
#!/usr/bin/env bash
# Writes the first bytes of the PNG it was asked for, then nothing more.
if [ "${1:-}" = -e ] && [ "${2:-}" = "set terminal" ]; then echo "pngcairo"; exit 0; fi
for a in "$@"; do case $a in *"output='"*) o=${a#*output=\'}; o=${o%%\'*} ;; esac; done
printf '\211PNG\r\n\032\n' >"$o"; head -c 4000 /dev/zero >>"$o"
exit 0
GNUPLOT
chmod +x "$work/cutbin/gnuplot"
touch -d @0 "$six/energy.png" "$six/day.png"
msg=$(PATH="$work/cutbin:$PATH" bash "$plot" "$six" 2>&1 >/dev/null); rc=$?
[ $rc -eq 74 ] || fail "a cut plot exited $rc, not 74 ($msg)"
[ "$msg" = "plot.sh: cannot write $six/energy.png: gnuplot's output was cut short (is the disk full?)" ] \
  || fail "a cut plot said: $msg"
[ "$(stat -c %Y "$six/energy.png")" = 0 ] && [ "$(stat -c %Y "$six/day.png")" = 0 ] \
  || fail "a cut plot replaced the one in the folder"
expect_png "$six/energy.png" 1200x520

# --- Refusals: the usage status for bad arguments, 66 without tables.
for bad in "" "--from 7h" "--from 2x" "--from 2h --to 1h" "--to" "--frobnicate" "--from 1h --to 1h"; do
  # shellcheck disable=SC2086
  bash "$plot" "$six" $bad >/dev/null 2>&1
  rc=$?
  [ "$bad" = "" ] && { [ $rc -eq 0 ] || fail "plain plot.sh exited $rc"; continue; }
  [ $rc -eq 64 ] || fail "'$bad' exited $rc, not 64"
done
bash "$plot" >/dev/null 2>&1; [ $? -eq 64 ] || fail "no directory: not 64"
mkdir -p "$work/empty"
bash "$plot" "$work/empty" >/dev/null 2>&1; rc=$?
[ $rc -eq 66 ] || fail "a directory without tables exited $rc, not 66"
# A table velkor-sim did not write is refused (65) with the reason, and no
# plot is drawn from it.
while IFS='|' read -r file content reason; do
  [ -n "$file" ] || continue
  rm -rf "$work/bad"; mkdir -p "$work/bad"
  printf '%b' "$content" >"$work/bad/$file"
  bash "$plot" "$work/bad" >/dev/null 2>"$work/bad.err"; rc=$?
  [ $rc -eq 65 ] || fail "$file '$content' exited $rc, not 65"
  grep -q "$reason" "$work/bad.err" || fail "$file '$content': $(cat "$work/bad.err")"
  [ ! -e "$work/bad/day.png" ] && [ ! -e "$work/bad/energy.png" ] || fail "$file '$content' drew a plot"
done <<'CASES'
events.csv|garbage\n1,2\n|it has no column t_ns
events.csv|t_ns,kind\nsoon,window_open\n|line 2: t_ns is not a whole number
events.csv||it is empty
energy.csv|pass,t_ns,battery\n1,5,0.5\n|it has no column duty_cycle
hourly.csv|hour,t_ns\n0,0\n|it has no column passes
network-hourly.csv|hour,node,passes\n0,1,60\n|its header is not hour,station
network-hourly.csv|hour,station,passes,battery,duty_cycle,delivered\nx,1,60,0.5,30,59\n|line 2: hour or station
CASES

# --- network.png from a network's hourly table alone: two nodes and the
# neighbour that sends to the sink, three hours; the same bytes twice.
net=$work/net; mkdir -p "$net"
printf '%s\n' "hour,station,passes,battery,duty_cycle,delivered" \
  "0,1,60,0.9,35,58" "1,1,60,0.85,33,60" "2,1,60,0.8,31,59" \
  "0,4,60,0.5,12,40" "1,4,60,0.45,11,38" "2,4,60,0.4,10,30" \
  "0,7,0,,,12" "1,7,0,,,14" "2,7,0,,,9" >"$net/network-hourly.csv"
bash "$plot" "$net" >/dev/null 2>"$work/net.err" || fail "network-hourly.csv alone: $(cat "$work/net.err")"
expect_png "$net/network.png" 1200x820
cp "$net/network.png" "$work/network-first.png"
bash "$plot" "$net" --tables "$net/tables" >/dev/null 2>&1 || fail "network plot with --tables"
cmp -s "$net/network.png" "$work/network-first.png" || fail "network.png differs between two runs"
# The table plotted: each hour at its start, no level for the neighbour.
[ "$(sed -n 1p "$net/tables/plot-network.csv")" = "0.000000,1,0.9,35,58" ] ||
  fail "plot-network.csv starts $(sed -n 1p "$net/tables/plot-network.csv")"
grep -q '^1.000000,7,NaN,NaN,14$' "$net/tables/plot-network.csv" || fail "neighbour 7's hour 1 not in plot-network.csv"
# Each station's last hour drawn to its end.
[ "$(grep -c '^3.000000,' "$net/tables/plot-network.csv")" = 3 ] || fail "the last hours do not end at 3 h"
echo "plots ok"
