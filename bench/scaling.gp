# The list's reload and the switch between notes against their floors, by number of notes.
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
set title "Reload and switch against the floor (median per size)"
plot data using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f6fb4" title "reload, ours", \
     data using 1:3 with linespoints lw 2 pt 6 dt 2 lc rgb "#1f6fb4" title "reload, floor", \
     data using 1:4 with linespoints lw 2 pt 5 lc rgb "#c0392b" title "switch, ours", \
     data using 1:5 with linespoints lw 2 pt 4 dt 2 lc rgb "#c0392b" title "switch, floor"
