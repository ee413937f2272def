# What the benchmark series' scripts share; sourced by them, not run.

# value KEY FILE: the last KEY=value line of a log.
value() { sed -n "s/^$1=//p" "$2" | tail -n 1; }
# median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
