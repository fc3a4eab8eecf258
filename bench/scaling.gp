# The list's reload, the switch between notes, the save and the start-up against their floors,
# and find's first search and worst keystroke, by number of notes.
# Called by scripts/bench: gnuplot -e "data='...'; out='...'" bench/scaling.gp
set terminal pngcairo size 900,560 font "sans,11"
set output out
set logscale xy
set autoscale xfix
set offsets graph 0.08, graph 0.08, 0, 0
set format x "10^{%T}"
set xlabel "notes in the store"
set ylabel "time per step (ms)"
set key top left
set grid
set title "Reload, switch, save and start-up against the floor (median); find (worst)"
plot data using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f6fb4" title "reload, ours", \
     data using 1:3 with linespoints lw 2 pt 6 dt 2 lc rgb "#1f6fb4" title "reload, floor", \
     data using 1:4 with linespoints lw 2 pt 5 lc rgb "#c0392b" title "switch, ours", \
     data using 1:5 with linespoints lw 2 pt 4 dt 2 lc rgb "#c0392b" title "switch, floor", \
     data using 1:6 with linespoints lw 2 pt 9 lc rgb "#27864a" title "save, ours", \
     data using 1:7 with linespoints lw 2 pt 8 dt 2 lc rgb "#27864a" title "save, floor", \
     data using 1:8 with linespoints lw 2 pt 13 lc rgb "#7d3c98" title "start-up, ours", \
     data using 1:9 with linespoints lw 2 pt 12 dt 2 lc rgb "#7d3c98" title "start-up, floor", \
     data using 1:10 with linespoints lw 2 pt 11 lc rgb "#d35400" title "find, first search", \
     data using 1:11 with linespoints lw 2 pt 3 lc rgb "#7f8c8d" title "find, worst keystroke"
