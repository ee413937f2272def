#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The window on one core: the real window (window_bench on Xvfb) pinned to
# one core with taskset, on a folder of small pictures (scale_corpus), and
# what it showed meanwhile: how often slot 2's canvas and name changed, when
# its first picture came and the longest time it stood still; beside the
# run's time, and beside `tovix scan` on the same core, which shows nothing.
# A peer build's window_bench and tovix, when given, run in the same rounds.
# Prints a Markdown table and fails when a run's slot 2 never changed; raw
# output stays in WORKDIR/logs.
#
#   bench/onecore-run.sh [WORKDIR] [BUILD]
#
# Settings, from the environment:
#   SIZE   files in the folder (default 10000), made when missing
#   RUNS   rounds (default 3)
#   CORE   the core to pin to (default 0)
#   PEER   another build's folder holding its window_bench and tovix (optional)
#   SHOTS  a folder for the window's pictures, one a second, of the first round
set -eu
work=${1:-/tmp/tovix-scale}
build=${2:-build}
size=${SIZE:-10000}
runs=${RUNS:-3}
core=${CORE:-0}
peer=${PEER:-}
logs=$work/logs
mkdir -p "$logs"
. "$(dirname "$0")/series.sh"

folder=$work/small-$size
[ -f "$folder.truth.tsv" ] || "$build/bench/scale_corpus" "$folder" "$size" > "$logs/corpus-$size.log"
# Once untimed, so that every timed run reads the files from the page cache.
"$build/bench/speed_bench" limit "$folder" > /dev/null

# pinned LOG WINDOW_BENCH [OPTIONS]: one run of the window on the core.
pinned() {
    log=$1
    program=$2
    shift 2
    taskset -c "$core" xvfb-run -a env QT_QPA_PLATFORM=xcb "$program" "$folder" "$@" \
        > "$log" 2> "$log.err"
}

# scan LOG TOVIX: `tovix scan` of the folder on the core, its wall time.
scan() {
    start=$(date +%s%N)
    taskset -c "$core" "$2" scan -n -q --no-cache "$folder" > /dev/null 2> "$1.err"
    end=$(date +%s%N)
    awk "BEGIN { printf \"wall_s=%.3f\n\", ($end - $start) / 1e9 }" > "$1"
}

kinds="this"
[ -z "$peer" ] || kinds="this peer"
i=1
while [ "$i" -le "$runs" ]; do
    echo "== $size files on core $core, round $i of $runs (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    shots=""
    [ "$i" != 1 ] || [ -z "${SHOTS:-}" ] || shots="--shots $SHOTS"
    # shellcheck disable=SC2086 # the option and its folder are two words
    pinned "$logs/onecore-$size.this.$i.log" "$build/bench/window_bench" $shots
    scan "$logs/onecore-$size.thisscan.$i.log" "$build/app/tovix"
    if [ -n "$peer" ]; then
        pinned "$logs/onecore-$size.peer.$i.log" "$peer/window_bench"
        scan "$logs/onecore-$size.peerscan.$i.log" "$peer/tovix"
    fi
    i=$((i + 1))
done

med() { for log in "$logs/onecore-$size.$1".*.log; do value "$2" "$log"; done | median; }
# over KIND: each round's window run over that build's scan in the round.
over() {
    i=1
    while [ "$i" -le "$runs" ]; do
        awk "BEGIN { printf \"%.3f\\n\", $(value wall_s "$logs/onecore-$size.$1.$i.log") / $(value wall_s "$logs/onecore-$size.${1}scan.$i.log") }"
        i=$((i + 1))
    done | median
}
echo "| build | window run | tovix scan | window / scan | slot 2 canvas changes | slot 2 name changes | first picture | longest still | moved |"
echo "|---|---|---|---|---|---|---|---|---|"
for kind in $kinds; do
    echo "| $kind | $(med "$kind" wall_s) s | $(med "${kind}scan" wall_s) s | $(over "$kind") | $(med "$kind" canvas2_changes) | $(med "$kind" caption2_changes) | $(med "$kind" first_picture_s) s | $(med "$kind" longest_still_s) s | $(med "$kind" moved) |"
done
echo
echo "Medians of $runs round(s), $size files, pinned to core $core of $(nproc); the window is looked at every 50 ms; window / scan is each round's ratio."
still=0
for log in "$logs/onecore-$size.this".*.log; do
    [ "$(value canvas2_changes "$log")" -gt 0 ] && [ "$(value caption2_changes "$log")" -gt 0 ] ||
        { echo "slot 2 never changed in $log" >&2; still=1; }
done
exit "$still"
