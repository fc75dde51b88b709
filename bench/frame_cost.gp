# The time of the frame in which a JSON body arrives, by body size, one line
# per shape, against the frame budgets at 20 and 60 frames a second.
# scripts/plot_frame_cost.sh passes: data (format_results.py --plot-data),
# output (the SVG), machine (what it ran on) and run (when, and how).
set terminal svg size 960,640 dynamic noenhanced font "Helvetica,14" background rgb "white"
set encoding utf8
set output output
set title "Time of the frame in which a JSON body arrives\n" font ",17"
set label machine at graph 0.5, graph 1.06 center font ",11"
set label run at graph 0.5, graph 1.025 center font ",11"
set xlabel "size of the JSON body"
set ylabel "time of that frame"
set logscale xy
set xrange [800:25e6]
set yrange [1e-4:2000]
set xtics ("1 KB" 1e3, "10 KB" 1e4, "100 KB" 1e5, "1 MB" 1e6, "10 MB" 1e7, "20 MB" 2e7)
set mxtics 10
set ytics ("100 ns" 1e-4, "1 µs" 1e-3, "10 µs" 1e-2, "100 µs" 0.1, "1 ms" 1, "10 ms" 10, "100 ms" 100, "1 s" 1000)
set mytics 10
set grid xtics ytics lc rgb "#dddddd"
set key outside bottom center horizontal box spacing 1.2 width 1
set bmargin 8
set style line 1 lw 2 pt 7 ps 0.8 lc rgb "#1f77b4"
set style line 2 lw 2 pt 5 ps 0.8 lc rgb "#2ca02c"
set style line 3 lw 2 pt 9 ps 0.9 lc rgb "#d62728"
set style line 4 lw 2 pt 11 ps 0.9 lc rgb "#9467bd"
set style line 5 lw 2 pt 13 ps 0.9 lc rgb "#ff7f0e"
set style line 6 lw 2 pt 3 ps 0.9 lc rgb "#8c564b"
# The budgets, with their labels at the right end of each line.
set arrow from graph 0, first 50 to graph 1, first 50 nohead dt 2 lw 1.5 lc rgb "#444444"
set arrow from graph 0, first 16.67 to graph 1, first 16.67 nohead dt 3 lw 1.5 lc rgb "#444444"
set label "50 ms: a frame at 20 frames a second" at graph 0.01, first 50 * 1.35 left font ",12"
set label "16.7 ms: a frame at 60 frames a second" at graph 0.01, first 16.67 / 1.5 left font ",12"
plot for [i = 0:*] data index i using 1:2 with linespoints ls (i + 1) title columnheader(1)
