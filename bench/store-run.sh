#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The store of earlier decodes, measured the way people meet it: every run is
# a process of its own of the built program, each with a cache folder of the
# series' own (XDG_CACHE_HOME), never the user's. For each folder, RUNS
# rounds, each on a fresh hard-linked copy and in this order:
#
#   floor         speed_bench limit: every file decoded once on all cores (its
#                 decoding's wall time, not the process's start)
#   cold          tovix scan -n --no-cache
#   first         tovix scan -n with an empty store (it writes the store)
#   warm          tovix scan -n again: the second look
#   rejected      tovix scan -n with that store damaged in one byte
#   renamed       tovix scan -n after every file was renamed
#   new5          tovix scan -n of a copy that lacks every twentieth file
#                 when its store is made, then has them back
#   window        window_bench on the copy, with the series' store, twice:
#                 its first run moves the copies, the second sees the rest
#
# then a Markdown table of medians: wall times against the floor or the cold
# run of the same round, CPU times against the first run's, and how the warm
# run's time divides (from the engine's tovix.timing log). Raw output stays in
# WORKDIR/logs.
#
#   bench/store-run.sh [WORKDIR] [BUILD]
#
# Settings, from the environment:
#   SIZES     small-picture folders (scale_corpus; default "10000 40000 100000")
#   PHOTOS    photos in the photo folder (speed_corpus), 0 to leave it out (default 2000)
#   ACCURACY  a folder of real pictures to add, e.g. the accuracy corpus's
#             folder (bench/accuracy-corpus.sh; default none)
#   RUNS      rounds of each folder (default 3)
#   WINDOW    0 leaves out the window's runs (they need xvfb-run; default 1)
set -eu
work=${1:-/tmp/tovix-store}
build=${2:-build}
sizes=${SIZES-10000 40000 100000}
photos=${PHOTOS:-2000}
runs=${RUNS:-3}
window=${WINDOW:-1}
logs="$work/logs"
tovix="$build/app/tovix"
mkdir -p "$work" "$logs"
export QT_QPA_PLATFORM=offscreen
export QT_LOGGING_RULES="tovix.decodes.info=true;tovix.timing.info=true"

. "$(dirname "$0")/series.sh"
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

cpu() { awk "BEGIN { printf \"%.3f\", $(value user_s "$1") + $(value sys_s "$1") }"; }
# settle FOLDER: a store keeps a file unflagged once its change time is a second old.
settle() { sleep 1.2; }
freshCopy() {
    linkedCopy "$1" "$2"
    settle
}

folders=""
for size in $sizes; do
    [ -d "$work/small-$size" ] ||
        "$build/bench/scale_corpus" "$work/small-$size" "$size" "$size" > "$logs/corpus-$size.log"
    folders="$folders $work/small-$size"
done
if [ "$photos" -gt 0 ]; then
    [ -d "$work/photos-$photos" ] ||
        "$build/bench/speed_corpus" "$work/photos-$photos" "$photos" 11 > "$logs/corpus-photos.log"
    folders="$folders $work/photos-$photos"
fi
[ -z "${ACCURACY:-}" ] || folders="$folders $ACCURACY"


for folder in $folders; do
    name=$(folderName "$folder")
    cat "$folder"/* > /dev/null 2>&1 || true
    run=1
    while [ "$run" -le "$runs" ]; do
        echo "== $name, round $run" >&2
        at="$logs/$name-$run"
        copy="$work/copy"
        cache="$work/cache-$name-$run"
        rm -rf "$cache"
        freshCopy "$folder" "$copy"
        timedRun "$at.floor" "$build/bench/speed_bench" limit "$copy"
        timedRun "$at.cold" "$tovix" scan -n -q --no-cache "$copy"
        timedRun "$at.first" env XDG_CACHE_HOME=$cache "$tovix" scan -n -q "$copy"
        timedRun "$at.warm" env XDG_CACHE_HOME=$cache "$tovix" scan -n -q "$copy"
        # One byte of the store's body changed: read, refused, decoded again.
        store=$(ls "$cache"/tovix/*.store)
        size=$(stat -c %s "$store")
        printf 'x' | dd of="$store" bs=1 seek=$((size / 2)) conv=notrunc status=none
        timedRun "$at.rejected" env XDG_CACHE_HOME=$cache "$tovix" scan -n -q "$copy"
        for f in "$copy"/*; do mv "$f" "$copy/r-${f##*/}"; done
        timedRun "$at.renamed" env XDG_CACHE_HOME=$cache "$tovix" scan -n -q "$copy"

        # A store made without every twentieth file, then those files back.
        freshCopy "$folder" "$copy"
        mkdir -p "$copy.aside"
        ls "$copy" | awk 'NR % 20 == 1' | while read -r f; do mv "$copy/$f" "$copy.aside/"; done
        settle
        rm -rf "$cache"
        XDG_CACHE_HOME=$cache "$tovix" scan -n -q "$copy" > /dev/null 2>&1 || true
        mv "$copy.aside"/* "$copy"/
        rmdir "$copy.aside"
        timedRun "$at.new5cold" "$tovix" scan -n -q --no-cache "$copy"
        timedRun "$at.new5" env XDG_CACHE_HOME=$cache "$tovix" scan -n -q "$copy"

        if [ "$window" = 1 ]; then
            freshCopy "$folder" "$copy"
            rm -rf "$cache"
            for pass in 1 2; do
                timedRun "$at.window$pass" env XDG_CACHE_HOME=$cache xvfb-run -a \
                    env QT_QPA_PLATFORM=xcb "$build/bench/window_bench" "$copy" --cache "$cache"
            done
        fi
        rm -rf "$copy" "$cache"
        run=$((run + 1))
    done
done

# seconds LOG: a process's wall time; the window's from its click to its summary.
seconds() {
    case $1 in
        *.window*) value wall_s "$1" ;;
        *.floor) value limit_s "$1" ;;
        *) value run_s "$1" ;;
    esac
}
# ratio NAME ROUNDS KIND OVER [MEASURE]: the median over the rounds of KIND's
# wall time (or MEASURE: cpu) over OVER's, each from the same round.
ratio() {
    measure=${5:-seconds}
    i=1
    while [ "$i" -le "$2" ]; do
        calc "$($measure "$logs/$1-$i.$3") / $($measure "$logs/$1-$i.$4")"
        echo
        i=$((i + 1))
    done | median
}
wallOf() {
    i=1
    while [ "$i" -le "$2" ]; do
        seconds "$logs/$1-$i.$3"
        i=$((i + 1))
    done | median
}
decodedOf() { sed -n 's/.* \([0-9]*\) decoded$/\1/p' "$logs/$1-1.$2" | tail -n 1; }

echo "| folder | rounds | floor | cold, no store | first / cold | warm / floor | warm CPU / first's | rejected / cold | renamed / floor | 5 % new / its cold | window 1st, 2nd / floor | decoded: first, warm, renamed |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for folder in $folders; do
    name=$(folderName "$folder")
    windowCell=""
    if [ "$window" = 1 ]; then
        windowCell="$(ratio "$name" "$runs" window1 floor), $(ratio "$name" "$runs" window2 floor)"
    fi
    echo "| $name | $runs | $(wallOf "$name" "$runs" floor) s | $(wallOf "$name" "$runs" cold) s | $(ratio "$name" "$runs" first cold) | $(ratio "$name" "$runs" warm floor) | $(ratio "$name" "$runs" warm first cpu) | $(ratio "$name" "$runs" rejected cold) | $(ratio "$name" "$runs" renamed floor) | $(ratio "$name" "$runs" new5 new5cold) | $windowCell | $(decodedOf "$name" first), $(decodedOf "$name" warm), $(decodedOf "$name" renamed) |"
done
echo
echo "Where the warm run's time goes (round 1; the engine's clock from the run's start, then the process's wall time):"
echo
echo "| folder | listed | store read (took) | every file opened and known | walk (the pairs) done | process wall |"
echo "|---|---|---|---|---|---|"
for folder in $folders; do
    name=$(folderName "$folder")
    line=$(grep 'tovix.timing' "$logs/$name-1.warm" | tail -n 1)
    field() { echo "$line" | sed -n "s/.*$1 \([0-9.-]*\) ms.*/\1/p"; }
    echo "| $name | $(field 'listed at') ms | $(field 'store read in') ms | $(field 'decoded at') ms | $(field 'walk done at') ms | $(value run_s "$logs/$name-1.warm") s |"
done
