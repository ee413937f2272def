# SPDX-License-Identifier: GPL-3.0-or-later
# What the benchmark series' scripts share; sourced by them, not run.

# value KEY FILE: the last KEY=value line of a log.
value() { sed -n "s/^$1=//p" "$2" | tail -n 1; }
# median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timedRun LOG COMMAND...: the command's output, then its wall time as a
# process (run_s), its CPU seconds (user_s, sys_s) and peak memory (peak_kb,
# from GNU time).
timedRun() {
    log=$1
    shift
    start=$(date +%s%N)
    /usr/bin/time -f "user_s=%U\nsys_s=%S\npeak_kb=%M" -o "$log.time" "$@" > "$log" 2>&1 || true
    end=$(date +%s%N)
    cat "$log.time" >> "$log"
    awk "BEGIN { printf \"run_s=%.3f\n\", ($end - $start) / 1e9 }" >> "$log"
    rm -f "$log.time"
}
# linkedCopy FOLDER COPY: COPY made anew of hard links to FOLDER's files.
linkedCopy() {
    rm -rf "$2"
    mkdir -p "$2"
    cp -al "$1"/. "$2"/
}
# folderName FOLDER: the folder's name in a table; a corpus's "folder" by its parent's.
folderName() {
    n=$(basename "$1")
    [ "$n" != folder ] || n=$(basename "$(dirname "$1")")
    echo "$n"
}
# spread: "median (lowest–highest)" of the numbers on standard input.
spread() {
    sort -g > "$work/spread"
    echo "$(median < "$work/spread") ($(head -n 1 "$work/spread")–$(tail -n 1 "$work/spread"))"
}
# range UNIT: "lowest–highest UNIT" of the numbers on standard input.
range() {
    sort -g > "$work/spread"
    echo "$(head -n 1 "$work/spread")–$(tail -n 1 "$work/spread") $1"
}
# eachRound KINDS FOLDER...: RUNS rounds of every folder, each calling the
# script's `one KIND NAME ROUND FOLDER` for every kind of KINDS, in turned
# order every other round so that neither kind always follows the other;
# the folder's files are read once before, into the page cache.
eachRound() {
    kinds=$1
    shift
    turned=""
    for kind in $kinds; do turned="$kind $turned"; done
    for folder in "$@"; do
        name=$(folderName "$folder")
        cat "$folder"/* > /dev/null 2>&1 || true
        run=1
        while [ "$run" -le "$runs" ]; do
            echo "== $name, round $run" >&2
            if [ $((run % 2)) = 1 ]; then order=$kinds; else order=$turned; fi
            for kind in $order; do one "$kind" "$name" "$run" "$folder"; done
            run=$((run + 1))
        done
    done
}
