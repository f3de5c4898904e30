# day.png: a timeline of the node's activity windows, its transmissions,
# the frames it received and logged, other stations' frames and CRC errors
# over a span of the run, and, for a run of a day or more, the counts per
# hour of the whole run below it. Called by tools/plot.sh with
#   timeline  1: draw the timeline from the tables
#             windows (start,end), node_tx, air, rx, crc (t)
#             in the unit of span_label, from span_from to span_to
#   counts    1: draw the hourly counts from hourly
#             (x,windows,sent,heard,damaged; x in the unit of run_label, to run_end)
#             2: the same per day, as the range and mean of the day's hours
#             (day_mid, then min,mean,max of windows, sent, heard, damaged)
#   damaged_title  what the fourth count is
#   hour      an hour in the unit of run_label
#   axes      a file that gets each strip's value range and tick step, as
#             "strip NAME LOW HIGH STEP" lines (for the tests and --tables)
#   mark_from, mark_to  the timeline's span on the counts' axis (shaded)
# The counts take three strips of their own: windows and frames sent (about
# 60 and 62 an hour, which would lie on each other on the scale of the
# frames heard), the frames heard, and the damaged frames on a scale of
# whole counts.
height = (timeline ? 420 : 0) + (counts > 0 ? 600 : 0)
set terminal @terminal size 1200,height
set output output
set datafile separator ","
if (counts > 0) { set multiplot }
# Fractions of the page: the timeline on top, the three strips below.
tl_h = timeline ? 420.0 / height : 0
strip_h = (1.0 - tl_h) / 3

if (timeline) {
  set key outside top center horizontal
  set xlabel span_label
  set yrange [0:5]
  set ytics ("CRC-error line" 0.5, "air (others)" 1.5, "received, logged" 2.5, "node TX" 3.5, "window" 4.5)
  set grid xtics lc rgb "#dddddd"
  set xrange [span_from:span_to]
  set title "velkor: activity windows and traffic, ".span_text
  # The same margins as the strips below, so that their time axes line up.
  if (counts > 0) { set origin 0, 1 - tl_h; set size 1, tl_h; set lmargin 16; set rmargin 30 }
  plot windows using 1:(4.5):($2-$1):(0) with vectors nohead lw 14 lc rgb "#f39c12" title "window", \
       node_tx using 1:(3.5) with points pt 7 ps 0.4 lc rgb "#c0392b" title "node TX", \
       rx using 1:(2.5) with points pt 7 ps 0.4 lc rgb "#2b7bb9" title "received, logged", \
       air using 1:(1.5) with points pt 7 ps 0.3 lc rgb "#7f8c8d" title "air (others)", \
       crc using 1:(0.5) with points pt 2 ps 0.6 lc rgb "#8e44ad" title "CRC-error line"
}

if (counts > 0) {
  # Columns of the counts: per hour x,windows,sent,heard,damaged; per day
  # x, then min,mean,max of each of them. The strips' ranges cover the
  # lowest and the highest of what they draw.
  wlo = 2; whi = counts == 1 ? 2 : 4
  slo = counts == 1 ? 3 : 5; shi = counts == 1 ? 3 : 7
  hlo = counts == 1 ? 4 : 8; hhi = counts == 1 ? 4 : 10
  dhi = counts == 1 ? 5 : 13
  reset
  set datafile separator ","
  # (Before the x range is set, which stats would apply to its first column.)
  stats hourly using wlo:whi nooutput
  ws_lo = STATS_min_x; ws_hi = STATS_max_y
  rows = STATS_records
  stats hourly using slo:shi nooutput
  ws_lo = STATS_min_x < ws_lo ? STATS_min_x : ws_lo
  ws_hi = STATS_max_y > ws_hi ? STATS_max_y : ws_hi
  stats hourly using hlo:hhi nooutput
  heard_lo = STATS_min_x; heard_hi = STATS_max_y
  stats hourly using dhi nooutput
  top = STATS_max
  # Whole steps of 1, 2, 5, 10, ... that give about four to six ticks.
  whole_step(span) = span <= 5 ? 1 : (span <= 10 ? 2 : (span <= 25 ? 5 : \
                     (span <= 50 ? 10 : 10 ** ceil(log10(span / 5.0)))))
  set key outside right top vertical
  set grid xtics ytics lc rgb "#dddddd"
  set xrange [0:run_end]
  set lmargin 16
  set rmargin 30
  set format x ""
  if (timeline) {
    set object 1 rect from mark_from, graph 0 to mark_to, graph 1 behind fc rgb "#e8e8e8" fs solid noborder
  }

  # Strip 1: windows and frames sent, on a scale of their own range.
  set origin 0, 2 * strip_h
  set size 1, strip_h
  set tmargin 3
  set bmargin 0.5
  lo = ws_lo; hi = ws_hi
  pad = (hi - lo) * 0.15 + 1
  set yrange [(lo - pad < 0 ? 0 : lo - pad):hi + pad]
  set ytics whole_step(hi - lo + 2 * pad)
  set format y "%.0f"
  set print axes
  print sprintf("strip windows_sent %g %g %g", (lo - pad < 0 ? 0 : lo - pad), hi + pad, whole_step(hi - lo + 2 * pad))
  set ylabel "per hour"
  if (counts == 1) {
    set title "velkor: counts per hour of the whole run"
    plot hourly using 1:2 with steps lc rgb "#f39c12" lw 2 title "windows", \
         hourly using 1:3 with steps lc rgb "#c0392b" lw 1.2 dt 2 title "frames sent"
  } else {
    set title "velkor: counts per hour of the whole run, per day (line: the day's mean hour; bars: its lowest and highest hour)"
    plot hourly using 1:3:2:4 with yerrorlines lc rgb "#f39c12" lw 2 pt 7 ps 0.5 title "windows", \
         hourly using 1:6:5:7 with yerrorlines lc rgb "#c0392b" lw 1.2 dt 2 pt 7 ps 0.5 title "frames sent"
  }

  # Strip 2: the frames the node's receiver heard.
  unset title
  set origin 0, strip_h
  set tmargin 0.5
  lo = heard_lo; hi = heard_hi
  pad = (hi - lo) * 0.15 + 1
  set yrange [(lo - pad < 0 ? 0 : lo - pad):hi + pad]
  set ytics whole_step(hi - lo + 2 * pad)
  print sprintf("strip heard %g %g %g", (lo - pad < 0 ? 0 : lo - pad), hi + pad, whole_step(hi - lo + 2 * pad))
  if (counts == 1) {
    plot hourly using 1:4 with steps lc rgb "#2b7bb9" lw 1.2 title "frames heard"
  } else {
    plot hourly using 1:9:8:10 with yerrorlines lc rgb "#2b7bb9" lw 1.2 pt 7 ps 0.5 title "frames heard"
  }

  # Strip 3: the damaged frames, whole counts on whole ticks.
  set origin 0, 0
  set size 1, strip_h
  set bmargin 3.5
  set format x "%g"
  set xlabel run_label
  set yrange [0:(top > 0 ? top * 1.2 + 0.5 : 1)]
  set ytics whole_step(top)
  print sprintf("strip damaged 0 %g %g", (top > 0 ? top * 1.2 + 0.5 : 1), whole_step(top))
  unset print
  set ylabel "damaged"
  if (counts == 1) {
    # One bar an hour (hour: an hour in the axis' unit); the table's last
    # row only closes the steps above and is not an hour of its own.
    set style fill solid 0.6 noborder
    set boxwidth hour * 0.9 absolute
    last = rows - 2
    plot hourly every ::0::last using ($1 + hour / 2):5 with boxes lc rgb "#8e44ad" \
         title damaged_title
  } else {
    plot hourly using 1:12 with lines lc rgb "#8e44ad" lw 1.5 title "mean hour", \
         hourly using 1:13 with points pt 2 ps 0.8 lc rgb "#8e44ad" title "highest hour"
  }
  unset multiplot
}
