# network.png: per station of a network run, the store's level and the duty
# cycle of each real node (the last pass of every hour), and the DATA
# frames the sink received from each station per hour. Called by
# tools/plot.sh with
#   input     x,station,level,duty_cycle,delivered (x in the unit of
#             xlabel; NaN where a station has no level)
#   nodes     the real nodes' identifiers, separated by spaces
#   senders   the identifiers of every station that sends to the sink
#   xend      the end of the run in that unit; xlabel; hour (an hour in it)
set terminal @terminal size 1200,820
set output output
set datafile separator ","
set datafile missing "NaN"
set grid xtics ytics lc rgb "#dddddd"
set key outside right top vertical
set xrange [0:xend]
set lmargin 10
set rmargin 16
set multiplot layout 3,1 title "velkor network: level, duty cycle and deliveries per station"
set ylabel "battery level"
set yrange [0:1.05]
unset xlabel
plot for [s in nodes] input using 1:($2 == s + 0 ? $3 : NaN) with steps lw 1.5 title "node ".s
set ylabel "duty cycle (%)"
set yrange [0:100]
plot for [s in nodes] input using 1:($2 == s + 0 ? $4 : NaN) with steps lw 1.5 title "node ".s
set ylabel "DATA at the sink per hour"
set yrange [0:1<*]
set xlabel xlabel
set style fill solid 0.6 border -1
plot for [s in senders] input using 1:($2 == s + 0 ? $5 : NaN) with steps lw 1.5 title "from ".s
unset multiplot
