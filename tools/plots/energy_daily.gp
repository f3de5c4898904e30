# energy.png of a run longer than a week: per day the range (min to max)
# and the mean of the store's level and of the duty cycle, and the day's
# mean harvested power, with the 65 % target. Called by tools/plot.sh with
#   input   day_mid,level_min,level_mean,level_max,duty_min,duty_mean,
#           duty_max,harvested_mean (duty cycle as a fraction)
#   xend    the end of the run in days
set terminal @terminal size 1200,520
set output output
set datafile separator ","
# Before any range is set, which would filter the column.
stats input using 8 nooutput
harvest_top = STATS_max
set key outside top center horizontal
set grid xtics ytics lc rgb "#dddddd"
set xlabel "time since power-up (days)"
set ylabel "battery level, duty cycle (fraction)"
set y2label "harvested power, daily mean (power units ≈ mW)"
set yrange [0:1.05]
set y2range [0:(harvest_top > 0 ? 1.25 * harvest_top : 1)]
set ytics nomirror
set y2tics
set xrange [0:xend]
set title "velkor: energy store and duty cycle, per day (band: min to max, line: mean)"
target = 0.65
plot input using 1:8 axes x1y2 with lines lc rgb "#e6a700" lw 1.5 \
       title "harvested power, daily mean (right axis)", \
     input using 1:5:7 with filledcurves lc rgb "#2b7bb9" fs transparent solid 0.2 noborder \
       title "duty cycle min-max", \
     input using 1:6 with lines lc rgb "#2b7bb9" lw 1.5 title "duty cycle mean", \
     input using 1:2:4 with filledcurves lc rgb "#c0392b" fs transparent solid 0.2 noborder \
       title "battery level min-max", \
     input using 1:3 with lines lc rgb "#c0392b" lw 2 title "battery level mean", \
     target with lines dt 2 lc rgb "#27ae60" lw 1.5 title "target 0.65"
