# energy.png: the store's level, the duty cycle and the harvested power per
# pass, with the 65 % target. Called by tools/plot.sh with
#   input   x,level,duty_cycle,harvested (x in the unit of xlabel)
#   xend    the end of the run in that unit; xlabel
set terminal @terminal size 1200,520
set output output
set datafile separator ","
set key outside top center horizontal
set grid xtics ytics lc rgb "#dddddd"
set xlabel xlabel
set ylabel "battery level, duty cycle (fraction)"
set y2label "harvested power (power units ≈ mW)"
set yrange [0:1.05]
set y2range [0:*]
set ytics nomirror
set y2tics
set xrange [0:xend]
set title "velkor: energy store and duty cycle"
target = 0.65
plot input using 1:4 axes x1y2 with fillsteps lc rgb "#f5d76e" fs transparent solid 0.5 \
       title "harvested power", \
     input using 1:3 with steps lc rgb "#2b7bb9" lw 1.2 title "duty cycle", \
     input using 1:2 with lines lc rgb "#c0392b" lw 2 title "battery level", \
     target with lines dt 2 lc rgb "#27ae60" lw 1.5 title "target 0.65"
