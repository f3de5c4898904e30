# day.png: a timeline of the node's activity windows, its transmissions,
# the frames it received and logged, other stations' frames and CRC errors.
# Called by tools/plot.sh with the tables it extracts from events.csv:
#   windows (start_h,end_h), node_tx, air, rx, crc (t_h)
set terminal @terminal size 1200,420
set output output
set datafile separator ","
set key outside top center horizontal
set xlabel "time since power-up (h)"
set yrange [0:5]
set ytics ("CRC error" 0.5, "air (others)" 1.5, "received, logged" 2.5, "node TX" 3.5, "window" 4.5)
set grid xtics lc rgb "#dddddd"
set xrange [0:*]
set title "velkor: activity windows and traffic"
plot windows using 1:(4.5):($2-$1):(0) with vectors nohead lw 14 lc rgb "#f39c12" title "window", \
     node_tx using 1:(3.5) with points pt 7 ps 0.4 lc rgb "#c0392b" title "node TX", \
     rx using 1:(2.5) with points pt 7 ps 0.4 lc rgb "#2b7bb9" title "received", \
     air using 1:(1.5) with points pt 7 ps 0.3 lc rgb "#7f8c8d" title "air", \
     crc using 1:(0.5) with points pt 2 ps 0.6 lc rgb "#8e44ad" title "CRC error"
