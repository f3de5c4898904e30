#!/usr/bin/env bash
# Renders the plots of a velkor-sim run from the tables in its output
# directory:
#   energy.png  the store's level, the duty cycle and the harvested power
#               (energy.csv, or hourly.csv when there is no energy.csv): pass
#               by pass on a time axis in hours, in days past two days, and
#               past a week as each day's min/mean/max
#   day.png     a timeline of the activity windows and the traffic in a span
#               of the run (events.csv; the first hour unless --from/--to say
#               otherwise) and, for a run of a day or more, the counts per
#               hour of the whole run (hourly.csv, or events.csv without it)
#   network.png per station: the level and duty cycle of each real node and
#               the DATA frames the sink received per hour
#               (network-hourly.csv, written by --outputs network)
# Usage: tools/plot.sh DIR [--from TIME] [--to TIME] [--tables TABLEDIR]
#   TIME as velkor-sim takes it: "90s", "5m", "2h", "2h05m", "1.5d", "250ms"
#   --tables keeps the tables the plots were drawn from in TABLEDIR, as
#   plot-energy.csv, plot-windows.csv, plot-node_tx.csv, plot-air.csv,
#   plot-rx.csv, plot-crc.csv, plot-hourly.csv, plot-network.csv (x in the
#   plot's unit), and
#   plot-axes.csv: day.png's time unit ("span_unit min") and the value range
#   and tick step of each strip of counts ("strip heard 104 123 5")
# Exit status: 0 done, 64 bad command line, 65 a table that is not one
# velkor-sim writes (a column missing, a time that is not a number) or a run
# whose length cannot be told, 66 no table to draw from, 71 gnuplot missing,
# 74 a plot that could not be written whole.
set -euo pipefail
# A step that fails unexpectedly says so instead of ending the script mutely.
trap 'echo "plot.sh: stopped: a step failed (line $LINENO, exit status $?)" >&2' ERR
usage() {
  echo "usage: plot.sh DIR [--from TIME] [--to TIME] [--tables TABLEDIR] (TIME: 90s, 5m, 2h05m, 3d)" >&2
  exit 64
}
[ $# -ge 1 ] || usage
out=$1; shift
from_text=0; to_text=; tables=
while [ $# -gt 0 ]; do
  case $1 in
    --from) [ $# -ge 2 ] || usage; from_text=$2; shift 2 ;;
    --to) [ $# -ge 2 ] || usage; to_text=$2; shift 2 ;;
    --tables) [ $# -ge 2 ] || usage; tables=$2; shift 2 ;;
    *) echo "plot.sh: unknown argument '$1'" >&2; usage ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)

# A time with units in whole nanoseconds, or "bad".
to_ns() {
  awk -v t="$1" 'BEGIN {
    unit["d"] = 86400e9; unit["h"] = 3600e9; unit["m"] = 60e9; unit["s"] = 1e9; unit["ms"] = 1e6
    if (t == "0") { print 0; exit }
    total = 0; rest = t
    if (rest == "") { print "bad"; exit }
    while (rest != "") {
      if (!match(rest, /^[0-9]+(\.[0-9]+)?(ms|d|h|m|s)/)) { print "bad"; exit }
      part = substr(rest, 1, RLENGTH); rest = substr(rest, RLENGTH + 1)
      match(part, /^[0-9]+(\.[0-9]+)?/)
      total += substr(part, 1, RLENGTH) * unit[substr(part, RLENGTH + 1)]
    }
    printf "%.0f\n", total
  }'
}
from_ns=$(to_ns "$from_text")
[ "$from_ns" != bad ] || { echo "plot.sh: --from: '$from_text' is not a time such as 2h or 2h05m" >&2; exit 64; }
# Without --to, the hour from --from on.
if [ -z "$to_text" ]; then
  to_ns_=$((from_ns + 3600000000000)); to_text="$from_text + 1h"
else
  to_ns_=$(to_ns "$to_text")
fi
[ "$to_ns_" != bad ] || { echo "plot.sh: --to: '$to_text' is not a time such as 2h or 2h05m" >&2; exit 64; }
[ "$to_ns_" -gt "$from_ns" ] || { echo "plot.sh: --to ($to_text) must come after --from ($from_text)" >&2; exit 64; }

[ -d "$out" ] || { echo "plot.sh: $out is not a directory" >&2; exit 66; }
have() { [ -f "$out/$1" ]; }
if ! have energy.csv && ! have events.csv && ! have hourly.csv && ! have network-hourly.csv; then
  echo "plot.sh: $out has none of energy.csv, events.csv, hourly.csv, network-hourly.csv to draw from" >&2
  exit 66
fi
# Each table drawn from is one velkor-sim wrote: its header names the
# columns used here, and every row's t_ns is a whole number of ns.
check_table() {  # FILE COLUMN...
  local file=$1; shift
  local why
  why=$(awk -F, -v need="$*" '
    NR == 1 { n = split(need, want, " "); for (i = 1; i <= NF; i++) col[$i] = i
              for (j = 1; j <= n; j++) if (!(want[j] in col)) { print "it has no column " want[j]; exit }
              t = col["t_ns"]; next }
    $t !~ /^[0-9]+$/ { print "line " NR ": t_ns is not a whole number"; exit }
    END { if (NR == 0) print "it is empty" }' "$out/$file")
  if [ -n "$why" ]; then
    echo "plot.sh: $out/$file is not a table of velkor-sim: $why" >&2
    exit 65
  fi
}
if have events.csv; then check_table events.csv t_ns kind; fi
if have energy.csv; then check_table energy.csv pass t_ns battery duty_cycle harvested; fi
if have hourly.csv; then
  check_table hourly.csv t_ns passes level_min level_mean level_max duty_min duty_mean duty_max \
    harvested_mean windows frames_sent frames_heard frames_damaged
fi
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "plot.sh: gnuplot is not installed (tools/install-deps.sh installs it)" >&2
  exit 71
fi
# pngcairo when this gnuplot has it, the plain png terminal otherwise.
if gnuplot -e "set terminal" 2>&1 | grep -qw pngcairo; then
  terminal="pngcairo noenhanced font 'sans,10'"
else
  terminal="png noenhanced"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Length of the run: from the summary's first line ("1d 00:00:00
# simulated"), else the latest time in the tables.
run_ns=$(awk 'NR == 1 && match($0, /[0-9]+d [0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)? simulated/) {
    split(substr($0, RSTART, RLENGTH), p, /[d :]+/)
    printf "%.0f\n", ((p[1] * 24 + p[2]) * 60 + p[3]) * 60e9 + p[4] * 1e9; exit }' \
  "$out/summary.txt" 2>/dev/null || true)
# The time is the first column of events.csv and the second of the others.
if [ -z "$run_ns" ]; then
  run_ns=$({ for f in energy.csv events.csv hourly.csv; do
             if have "$f"; then
               c=2; [ "$f" != events.csv ] || c=1
               awk -F, -v c="$c" 'NR > 1 && $c + 0 > m { m = $c + 0 } END { printf "%.0f\n", m }' "$out/$f"
             fi
           done
           # network-hourly.csv: through the end of its last hour.
           if have network-hourly.csv; then
             awk -F, 'NR > 1 && $1 + 1 > m { m = $1 + 1 } END { printf "%.0f\n", m * 3600e9 }' \
               "$out/network-hourly.csv"
           fi; } | sort -n | tail -1)
  [ -n "$run_ns" ] && [ "$run_ns" != 0 ] || run_ns=3600000000000
fi

# A span that starts at or past the end is refused before anything is drawn,
# so that no plot of the directory is replaced by a failed call.
if [ "$from_ns" -ge "$run_ns" ]; then
  echo "plot.sh: --from $from_text is at or past the end of the run" >&2
  exit 64
fi

# The time axis of the whole run: hours up to two days, days beyond.
if awk -v n="$run_ns" 'BEGIN { exit !(n <= 2 * 86400e9) }'; then
  run_unit=3600e9; run_label="time since power-up (h)"
else
  run_unit=86400e9; run_label="time since power-up (days)"
fi
run_end=$(awk -v n="$run_ns" -v u="$run_unit" 'BEGIN { printf "%.6f\n", n / u }')

# gnuplot runs in the work folder and is given its files by their bare
# names there: no path of the caller's ever becomes part of a gnuplot
# command, so a quote or a semicolon in DIR cannot change what it does.
run() {
  local script=$1; shift
  sed "s|@terminal|$terminal|" "$here/plots/$script" >"$work/$script"
  (cd "$work" && gnuplot "$@" "$script")
}
drawn=()
# A plot goes into DIR only once it is a whole PNG file (the signature
# first, the IEND chunk last): gnuplot exits 0 when a full disk cut its
# output short, and the plot already in DIR is better kept than replaced
# by a cut one.
hex_of() { od -An -tx1 -v | tr -d ' \n'; }
put() {
  local name=$1
  if [ "$(head -c 8 "$work/$name" | hex_of)" != 89504e470d0a1a0a ] ||
     [ "$(tail -c 12 "$work/$name" | hex_of)" != 0000000049454e44ae426082 ]; then
    echo "plot.sh: cannot write $out/$name: gnuplot's output was cut short (is the disk full?)" >&2
    exit 74
  fi
  mv "$work/$name" "$out/$name" 2>/dev/null || {
    rm -f "$out/$name"
    echo "plot.sh: cannot write $out/$name (is the disk full?)" >&2
    exit 74
  }
  drawn+=("$out/$name")
}

# ------------------------------------------------------------ energy.png ----
# Columns are found by their names in the header line, so that a table
# that gains a column still plots.
#   energy.csv  pass,t_ns,t_h,battery,duty_cycle,harvested (one row a pass)
#   hourly.csv  hour,t_ns,passes,level_min,level_mean,level_max,duty_min,
#               duty_mean,duty_max,harvested_mean,windows,frames_sent,
#               frames_heard,frames_damaged,... (one row an hour; duty
#               cycles in percent)
# Past a week the table is one row per day: min, mean and max of the level
# and of the duty cycle (fraction), and the mean harvested power.
columns='NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }'
daily=$(awk -v n="$run_ns" 'BEGIN { print (n > 7 * 86400e9) ? 1 : 0 }')
if have energy.csv && [ "$daily" = 1 ]; then
  awk -F, "$columns"'
    $col["battery"] != "" {
      d = int($col["t_ns"] / 86400e9); l = $col["battery"] + 0; c = $col["duty_cycle"] / 100
      if (!(d in n)) { n[d] = 0; lmin[d] = l; lmax[d] = l; cmin[d] = c; cmax[d] = c; last = d > last ? d : last }
      n[d]++; ls[d] += l; cs[d] += c; hs[d] += $col["harvested"]
      if (l < lmin[d]) lmin[d] = l; if (l > lmax[d]) lmax[d] = l
      if (c < cmin[d]) cmin[d] = c; if (c > cmax[d]) cmax[d] = c
    }
    END { for (d = 0; d <= last; d++) if (d in n)
      printf "%.1f,%.6f,%.6f,%.6f,%.4f,%.6f,%.4f,%.6f\n", d + 0.5, lmin[d], ls[d] / n[d], lmax[d],
             cmin[d], cs[d] / n[d], cmax[d], hs[d] / n[d] }' "$out/energy.csv" >"$work/energy.csv"
elif have energy.csv; then
  # A pass without a level (the one the run ended in) is left out.
  awk -F, -v u="$run_unit" "$columns"'
    $col["battery"] != "" {
      printf "%.6f,%s,%.2f,%s\n", $col["t_ns"] / u, $col["battery"], $col["duty_cycle"] / 100,
             $col["harvested"] }' "$out/energy.csv" >"$work/energy.csv"
elif have hourly.csv && [ "$daily" = 1 ]; then
  awk -F, "$columns"'
    $col["level_mean"] != "" {
      d = int($col["t_ns"] / 86400e9); w = $col["passes"] + 0
      lo = $col["level_min"] + 0; hi = $col["level_max"] + 0
      clo = $col["duty_min"] / 100; chi = $col["duty_max"] / 100
      if (!(d in n)) { n[d] = 0; lmin[d] = lo; lmax[d] = hi; cmin[d] = clo; cmax[d] = chi; last = d > last ? d : last }
      n[d] += w; ls[d] += $col["level_mean"] * w; cs[d] += $col["duty_mean"] / 100 * w
      hs[d] += $col["harvested_mean"] * w
      if (lo < lmin[d]) lmin[d] = lo; if (hi > lmax[d]) lmax[d] = hi
      if (clo < cmin[d]) cmin[d] = clo; if (chi > cmax[d]) cmax[d] = chi
    }
    END { for (d = 0; d <= last; d++) if ((d in n) && n[d] > 0)
      printf "%.1f,%.6f,%.6f,%.6f,%.4f,%.6f,%.4f,%.6f\n", d + 0.5, lmin[d], ls[d] / n[d], lmax[d],
             cmin[d], cs[d] / n[d], cmax[d], hs[d] / n[d] }' "$out/hourly.csv" >"$work/energy.csv"
elif have hourly.csv; then
  # Hour by hour: the hour's mean level, duty cycle and harvested power.
  awk -F, -v u="$run_unit" "$columns"'
    $col["level_mean"] != "" {
      printf "%.6f,%s,%.4f,%s\n", $col["t_ns"] / u, $col["level_mean"], $col["duty_mean"] / 100,
             $col["harvested_mean"] }' "$out/hourly.csv" >"$work/energy.csv"
fi
if [ -s "$work/energy.csv" ]; then
  if [ "$daily" = 1 ]; then
    run energy_daily.gp -e "input='energy.csv'; output='energy.png'; xend=$run_end"
  else
    run energy.gp -e "input='energy.csv'; output='energy.png'; xend=$run_end; xlabel='$run_label'"
  fi
  put energy.png
fi

# --------------------------------------------------------------- day.png ----
# The span, cut to the run; its axis in milliseconds up to two seconds, in
# seconds up to two minutes, in minutes up to two hours, in hours up to two
# days, in days beyond.
[ "$to_ns_" -le "$run_ns" ] || to_ns_=$run_ns
span=$(awk -v a="$from_ns" -v b="$to_ns_" 'BEGIN {
  s = b - a
  if (s <= 2e9) print 1e6, "ms"; else if (s <= 2 * 60e9) print 1e9, "s"
  else if (s <= 2 * 3600e9) print 60e9, "min"; else if (s <= 2 * 86400e9) print 3600e9, "h"; else print 86400e9, "days" }')
span_unit=${span% *}; span_name=${span#* }
long=$(awk -v n="$run_ns" 'BEGIN { print (n >= 86400e9) ? 1 : 0 }')

timeline=0
if have events.csv; then
  timeline=1
  awk -F, -v w="$work" -v a="$from_ns" -v b="$to_ns_" -v u="$span_unit" '
    function x(t) { return sprintf("%.6f", t / u) }
    NR == 1 { next }
    $2 == "window_open"  { open = $1; opened = 1; next }
    $2 == "window_close" && opened {
      opened = 0
      s = open < a ? a : open; e = $1 > b ? b : $1
      if (s < e) print x(s) "," x(e) > (w "/windows.csv")
      next }
    $1 < a || $1 > b { next }
    $2 == "node_tx"      { print x($1) > (w "/node_tx.csv") }
    $2 == "air"          { print x($1) > (w "/air.csv") }
    $2 == "rx_logged"    { print x($1) > (w "/rx.csv") }
    $2 == "crc_error"    { print x($1) > (w "/crc.csv") }
    END { if (opened && open < b) { s = open < a ? a : open; print x(s) "," x(b) > (w "/windows.csv") } }
  ' "$out/events.csv"
  # gnuplot refuses an empty table: give each one a point outside the range.
  for t in windows node_tx air rx crc; do
    [ -s "$work/$t.csv" ] || echo "-1,-1" >"$work/$t.csv"
  done
fi

# Counts per hour of the whole run.
counts=0
if [ "$long" = 1 ]; then
  if have hourly.csv; then
    awk -F, -v u="$run_unit" -v n="$run_ns" "$columns"'
      { row = $col["windows"] "," $col["frames_sent"] "," $col["frames_heard"] "," $col["frames_damaged"]
        printf "%.6f,%s\n", $col["t_ns"] / u, row }
      END { if (NR > 1) printf "%.6f,%s\n", n / u, row }' "$out/hourly.csv" >"$work/hourly.csv"
    damaged_title="damaged (bad CRC at the node)"
  elif have events.csv; then
    # Without hourly.csv the damaged frames are unknown; the CRC-error lines
    # the node printed stand in for them, and say so.
    awk -F, -v u="$run_unit" -v n="$run_ns" '
      NR == 1 { next }
      { h = int($1 / 3600e9) }
      $2 == "window_open" { w[h]++ }
      $2 == "node_tx"     { s[h]++ }
      $2 == "rx_logged"   { r[h]++ }
      $2 == "crc_error"   { c[h]++ }
      END { last = int(n / 3600e9); if (last * 3600e9 >= n) last--  # n - 1 is n in a double
            for (h = 0; h <= last; h++) printf "%.6f,%d,%d,%d,%d\n", h * 3600e9 / u, w[h], s[h], r[h], c[h]
            # The last hour drawn as a step to the end of the run.
            printf "%.6f,%d,%d,%d,%d\n", n / u, w[last], s[last], r[last], c[last] }
    ' "$out/events.csv" >"$work/hourly.csv"
    damaged_title="CRC-error lines printed"
  fi
  [ -s "$work/hourly.csv" ] && counts=1
  # Past a week one hour's step is narrower than a pixel: each day's
  # hourly counts are drawn as their range (min to max) and their mean.
  if [ "$counts" = 1 ] && [ "$daily" = 1 ]; then
    counts=2
    awk -F, '
      { d = int($1) }
      !(d in n) { n[d] = 0; for (i = 2; i <= 5; i++) { lo[d, i] = $i; hi[d, i] = $i }; last = d > last ? d : last }
      { n[d]++; for (i = 2; i <= 5; i++) { v = $i + 0; sum[d, i] += v
          if (v < lo[d, i]) lo[d, i] = v; if (v > hi[d, i]) hi[d, i] = v } }
      END { for (d = 0; d <= last; d++) if (d in n) {
              printf "%.1f", d + 0.5
              for (i = 2; i <= 5; i++) printf ",%g,%.4f,%g", lo[d, i], sum[d, i] / n[d], hi[d, i]
              printf "\n" } }
    ' <(sed '$d' "$work/hourly.csv") >"$work/hourly_daily.csv"
    mv "$work/hourly_daily.csv" "$work/hourly.csv"
  fi
fi

# A time as the title shows it: "2h05m", "1d 3h", "90s" -> "1m30s".
show() {
  awk -v t="$1" 'BEGIN {
    if (t == 0) { print "0"; exit }
    s = t / 1e9; d = int(s / 86400); s -= d * 86400; h = int(s / 3600); s -= h * 3600
    m = int(s / 60); s -= m * 60; text = ""
    if (d) text = d "d"; if (h) text = text h "h"; if (m) text = text (h ? sprintf("%02d", m) : m) "m"
    if (s >= 0.0005) text = text (s == int(s) ? sprintf("%d", s) : sprintf("%.3f", s)) "s"
    print text }'
}
span_text="$(show "$from_ns") to $(show "$to_ns_")"
span_from=$(awk -v a="$from_ns" -v u="$span_unit" 'BEGIN { printf "%.6f\n", a / u }')
span_to=$(awk -v b="$to_ns_" -v u="$span_unit" 'BEGIN { printf "%.6f\n", b / u }')
# The span on the whole run's axis, shaded behind the counts.
mark=$(awk -v a="$from_ns" -v b="$to_ns_" -v u="$run_unit" 'BEGIN { printf "%.6f,%.6f\n", a / u, b / u }')
if [ "$timeline" = 1 ] || [ "$counts" -gt 0 ]; then
  run day.gp -e "timeline=$timeline; counts=$counts; output='day.png'; \
windows='windows.csv'; node_tx='node_tx.csv'; air='air.csv'; rx='rx.csv'; \
crc='crc.csv'; span_from=$span_from; span_to=$span_to; span_label='time since power-up ($span_name)'; \
span_text='$span_text'; hourly='hourly.csv'; run_end=$run_end; run_label='$run_label'; hour=$(awk -v u="$run_unit" 'BEGIN { printf "%.9f", 3600e9 / u }'); \
damaged_title='${damaged_title:-}'; mark_from=${mark%,*}; mark_to=${mark#*,}; axes='axes.txt'"
  { echo "span_unit $span_name"; cat "$work/axes.txt" 2>/dev/null || true; } >"$work/axes.csv"
  put day.png
fi
# ----------------------------------------------------------- network.png ----
#   network-hourly.csv  hour,station,passes,battery,duty_cycle,delivered
#   (one row an hour and station; battery and duty cycle of the real nodes
#   only, from the hour's last pass)
if have network-hourly.csv; then
  why=$(awk -F, 'NR == 1 { if ($0 != "hour,station,passes,battery,duty_cycle,delivered") print "its header is not hour,station,passes,battery,duty_cycle,delivered"; next }
    $1 !~ /^[0-9]+$/ || $2 !~ /^[0-9]+$/ { print "line " NR ": hour or station is not a whole number"; exit }'     "$out/network-hourly.csv")
  if [ -n "$why" ]; then
    echo "plot.sh: $out/network-hourly.csv is not a table of velkor-sim: $why" >&2
    exit 65
  fi
  # Each hour's row at the start of the hour, on the run's axis (drawn as
  # steps), and a station's last hour once more at its end, so that its
  # step is drawn whole (the table holds a station's hours together).
  awk -F, -v u="$run_unit" '
    function row(h, r) { printf "%.6f,%s\n", h * 3600e9 / u, r }
    NR > 1 {
      if (last != "" && $2 != station) row(hour + 1, last)
      station = $2; hour = $1
      last = $2 "," ($4 == "" ? "NaN" : $4) "," ($5 == "" ? "NaN" : $5) "," $6
      row(hour, last)
    }
    END { if (last != "") row(hour + 1, last) }' "$out/network-hourly.csv" >"$work/network.csv"
  nodes=$(awk -F, 'NR > 1 && $4 != "" && !($2 in s) { s[$2]; printf "%s ", $2 }' "$out/network-hourly.csv")
  senders=$(awk -F, 'NR > 1 && !($2 in s) { s[$2]; printf "%s ", $2 }' "$out/network-hourly.csv")
  if [ -s "$work/network.csv" ]; then
    run network.gp -e "input='network.csv'; output='network.png'; nodes='${nodes% }'; \
senders='${senders% }'; xend=$run_end; xlabel='$run_label'"
    put network.png
  fi
fi

if [ -n "$tables" ]; then
  mkdir -p "$tables"
  for t in energy windows node_tx air rx crc hourly axes network; do
    [ -f "$work/$t.csv" ] && cp "$work/$t.csv" "$tables/plot-$t.csv"
  done
fi
echo "plot.sh: wrote ${drawn[*]}"
