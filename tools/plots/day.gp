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
#   mark_from, mark_to  the timeline's span on the counts' axis (shaded)
panels = timeline + (counts > 0)
set terminal @terminal size 1200,(panels > 1 ? 760 : 420)
set output output
set datafile separator ","
if (panels > 1) { set multiplot layout 2,1 }

if (timeline) {
  set key outside top center horizontal
  set xlabel span_label
  set yrange [0:5]
  set ytics ("CRC-error line" 0.5, "air (others)" 1.5, "received, logged" 2.5, "node TX" 3.5, "window" 4.5)
  set grid xtics lc rgb "#dddddd"
  set xrange [span_from:span_to]
  set title "velkor: activity windows and traffic, ".span_text
  plot windows using 1:(4.5):($2-$1):(0) with vectors nohead lw 14 lc rgb "#f39c12" title "window", \
       node_tx using 1:(3.5) with points pt 7 ps 0.4 lc rgb "#c0392b" title "node TX", \
       rx using 1:(2.5) with points pt 7 ps 0.4 lc rgb "#2b7bb9" title "received, logged", \
       air using 1:(1.5) with points pt 7 ps 0.3 lc rgb "#7f8c8d" title "air (others)", \
       crc using 1:(0.5) with points pt 2 ps 0.6 lc rgb "#8e44ad" title "CRC-error line"
}

if (counts > 0) {
  reset
  set datafile separator ","
  set key outside top center horizontal
  set xlabel run_label
  set ylabel "per hour"
  set y2label damaged_title." per hour"
  set ytics nomirror
  set y2tics
  # Some room above the highest count of each axis.
  # Columns of the counts: per hour x,windows,sent,heard,damaged; per day
  # the max of each of them.
  cw = counts == 1 ? 2 : 4
  cs = counts == 1 ? 3 : 7
  cr = counts == 1 ? 4 : 10
  cd = counts == 1 ? 5 : 13
  stats hourly using cw:cr nooutput
  top = STATS_max_y > STATS_max_x ? STATS_max_y : STATS_max_x
  stats hourly using cs nooutput
  top = STATS_max > top ? STATS_max : top
  stats hourly using cd nooutput
  top2 = STATS_max
  set yrange [0:(top > 0 ? 1.15 * top : 1)]
  set y2range [0:(top2 > 0 ? 1.15 * top2 : 1)]
  set grid xtics ytics lc rgb "#dddddd"
  set xrange [0:run_end]
  if (timeline) {
    set object 1 rect from mark_from, graph 0 to mark_to, graph 1 behind fc rgb "#e8e8e8" fs solid noborder
  }
  if (counts == 1) {
    set title "velkor: counts per hour of the whole run"
    plot hourly using 1:2 with steps lc rgb "#f39c12" lw 1.2 title "windows", \
         hourly using 1:3 with steps lc rgb "#c0392b" lw 1.2 title "frames sent", \
         hourly using 1:4 with steps lc rgb "#2b7bb9" lw 1.2 title "frames heard", \
         hourly using 1:5 axes x1y2 with steps lc rgb "#8e44ad" lw 1.2 title damaged_title." (right axis)"
  } else {
    set title "velkor: counts per hour of the whole run, per day (band: min to max hour, line: mean)"
    plot hourly using 1:2:4 with filledcurves lc rgb "#f39c12" fs transparent solid 0.2 noborder notitle, \
         hourly using 1:3 with lines lc rgb "#f39c12" lw 1.2 title "windows", \
         hourly using 1:5:7 with filledcurves lc rgb "#c0392b" fs transparent solid 0.2 noborder notitle, \
         hourly using 1:6 with lines lc rgb "#c0392b" lw 1.2 title "frames sent", \
         hourly using 1:8:10 with filledcurves lc rgb "#2b7bb9" fs transparent solid 0.2 noborder notitle, \
         hourly using 1:9 with lines lc rgb "#2b7bb9" lw 1.2 title "frames heard", \
         hourly using 1:11:13 axes x1y2 with filledcurves lc rgb "#8e44ad" fs transparent solid 0.2 noborder notitle, \
         hourly using 1:12 axes x1y2 with lines lc rgb "#8e44ad" lw 1.2 title damaged_title." (right axis)"
  }
}
if (panels > 1) { unset multiplot }
