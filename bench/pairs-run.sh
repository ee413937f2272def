#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The pairs' series: the built `tovix scan -n` as a separate process against
# the decode floor (speed_bench limit) of the same round, on folders of small
# pictures (scale_corpus): cold (--no-cache) and with a warm store. Wall
# time, CPU time (user + system, from the kernel's account of each process)
# and peak memory of each; a peer build of tovix, when given, runs cold in
# the same rounds. Prints a Markdown table; raw output stays in WORKDIR/logs.
#
#   bench/pairs-run.sh [WORKDIR] [BUILD]
#
# Settings, from the environment:
#   SIZES    folders to measure (default "40000 100000"), made when missing
#   RUNS     rounds; the table shows medians and ranges (default 3)
#   PEER     another build's tovix, run cold in every round (optional)
#   OPTIONS  more options for every scan, e.g. "--exact" (default none)
#   CORPUS   options for scale_corpus when it makes a folder, e.g. "--width 320"
#            for smaller files (the folders are then WORKDIR/small-SIZE all the same:
#            give them a WORKDIR of their own)
#   FOLDERS  other folders measured in the same rounds, e.g. the accuracy
#            corpus's (bench/accuracy-corpus.sh); named by folderName
set -eu
work=${1:-/tmp/tovix-scale}
build=${2:-build}
sizes=${SIZES:-40000 100000}
runs=${RUNS:-3}
peer=${PEER:-}
options=${OPTIONS:-}
corpus=${CORPUS:-}
folders=${FOLDERS:-}
logs=$work/logs
mkdir -p "$logs"
. "$(dirname "$0")/series.sh"
calc() { awk "BEGIN { printf \"%s\", $1 }"; }

# measured LOG COMMAND...: wall, CPU and peak memory of one process.
measured() {
    log=$1
    shift
    /usr/bin/time -f "wall_s=%e\ncpu_s=%U+%S\npeak_kb=%M" -o "$log.time" "$@" > "$log" 2>&1
    awk -F= '$1 == "cpu_s" { split($2, t, "+"); printf "cpu_s=%.2f\n", t[1] + t[2]; next }
        { print }' "$log.time" >> "$log"
}

# A store of its own, so that no other run's store is read or replaced.
export XDG_CACHE_HOME="$work/cache"
rows=""
for size in $sizes $folders; do
    case $size in
    *[!0-9]*)
        folder=$size
        size=$(folderName "$folder")
        ;;
    *)
        folder=$work/small-$size
        [ -f "$folder.truth.tsv" ] ||
            "$build/bench/scale_corpus" $corpus "$folder" "$size" > "$logs/corpus-$size.log"
        ;;
    esac
    rows="$rows $size"
    # Once untimed, so that every timed run reads the files from the page cache,
    # and once to fill the store.
    "$build/bench/speed_bench" limit "$folder" > /dev/null
    "$build/app/tovix" scan -n -q $options "$folder" > /dev/null
    i=1
    while [ "$i" -le "$runs" ]; do
        echo "== $size, round $i of $runs (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
        measured "$logs/$size.floor.$i.log" "$build/bench/speed_bench" limit "$folder"
        measured "$logs/$size.cold.$i.log" "$build/app/tovix" scan -n -q --no-cache $options "$folder"
        measured "$logs/$size.warm.$i.log" "$build/app/tovix" scan -n -q $options "$folder"
        [ -z "$peer" ] || measured "$logs/$size.peer.$i.log" "$peer" scan -n -q --no-cache $options "$folder"
        i=$((i + 1))
    done
done

# over SIZE KIND KEY: each round's KEY of KIND over the floor's in that round,
# as "median × (min to max)".
over() {
    i=1
    while [ "$i" -le "$runs" ]; do
        calc "$(value "$3" "$logs/$1.$2.$i.log") / $(value "$3" "$logs/$1.floor.$i.log")"
        echo
        i=$((i + 1))
    done | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        if (NR > 1) printf "%.2f × (%.2f to %.2f)", m, v[1], v[NR]; else printf "%.2f ×", m }'
}
med() { for log in "$logs/$1.$2".*.log; do value "$3" "$log"; done | median; }
mb() { calc "sprintf(\"%.0f\", $(med "$1" "$2" peak_kb) / 1024)"; }

echo "| files | floor | floor CPU | cold run | run / floor | run CPU | CPU / floor's | peak MB | warm run | warm / floor | warm CPU | warm CPU / floor's |${peer:+ peer cold run | peer / floor | peer CPU / floor's |}"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|${peer:+---|---|---|}"
for size in $rows; do
    line="| $size | $(med "$size" floor wall_s) s | $(med "$size" floor cpu_s) s | $(med "$size" cold wall_s) s | $(over "$size" cold wall_s) | $(med "$size" cold cpu_s) s | $(over "$size" cold cpu_s) | $(mb "$size" cold) | $(med "$size" warm wall_s) s | $(over "$size" warm wall_s) | $(med "$size" warm cpu_s) s | $(over "$size" warm cpu_s) |"
    [ -z "$peer" ] || line="$line $(med "$size" peer wall_s) s | $(over "$size" peer wall_s) | $(over "$size" peer cpu_s) |"
    echo "$line"
done
echo
echo "Medians of $runs round(s) on $(nproc) cores; each ratio is over the floor of its own round (range over the rounds)."
