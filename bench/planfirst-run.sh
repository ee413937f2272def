#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# 確認してから移動する in the window beside the cold run it makes dry, both
# as processes of their own on a fresh hard-linked copy of the folder, its
# files in the page cache, no store of earlier decodes. For each folder, RUNS
# rounds, the order turned round every other round:
#
#   dry     tovix scan -n --no-cache    the command line's dry run, as a process
#   window  planfirst_bench             開始 clicked to the plan on screen
#
# then a Markdown table of the medians of window / dry within each round,
# their range, for the plan's first screen drawn (plan_filled_s) and for the
# window's summary box (summary_s: the run alone), what the plan window took
# after the box, and the peak memory.
#
#   bench/planfirst-run.sh WORKDIR [BUILD] FOLDER...
#
# RUNS rounds of each folder (default 5).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 WORKDIR [BUILD] FOLDER..." >&2; exit 2; }
work=$1
shift
build=build
if [ -x "$1/app/tovix" ]; then build=$1; shift; fi
runs=${RUNS:-5}
tovix="$build/app/tovix"
logs="$work/logs"
mkdir -p "$logs"
export QT_QPA_PLATFORM=offscreen

. "$(dirname "$0")/series.sh"
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

one() { # KIND NAME ROUND FOLDER
    copy="$work/copy"
    linkedCopy "$4" "$copy"
    case $1 in
        dry) timedRun "$logs/$2-$3.dry" "$tovix" scan -n -q --no-cache "$copy" ;;
        window) timedRun "$logs/$2-$3.window" "$build/bench/planfirst_bench" "$copy" ;;
    esac
    rm -rf "$copy"
}

eachRound "dry window" "$@"

summary() { # NAME KEY: "median (lowest–highest)" of the window's KEY over the dry run's wall
    i=1
    while [ "$i" -le "$runs" ]; do
        calc "$(value "$2" "$logs/$1-$i.window") / $(value run_s "$logs/$1-$i.dry")"
        echo
        i=$((i + 1))
    done | spread
}
walls() { # NAME KIND KEY: "lowest–highest s"
    i=1
    while [ "$i" -le "$runs" ]; do
        value "$3" "$logs/$1-$i.$2"
        i=$((i + 1))
    done | range s
}
opening() { # NAME: "lowest–highest ms" from the summary box to the plan drawn
    i=1
    while [ "$i" -le "$runs" ]; do
        calc "($(value plan_filled_s "$logs/$1-$i.window") - $(value summary_s "$logs/$1-$i.window")) * 1000"
        echo
        i=$((i + 1))
    done | range ms
}
echo "| folder | rounds | plan rows | dry run | 開始 to the plan | plan / dry | summary box / dry | summary box to the plan drawn | peak memory, window / dry |"
echo "|---|---|---|---|---|---|---|---|---|"
for folder in "$@"; do
    name=$(folderName "$folder")
    echo "| $name | $runs | $(value plan_rows "$logs/$name-1.window") | $(walls "$name" dry run_s) | $(walls "$name" window plan_filled_s) | $(summary "$name" plan_filled_s) | $(summary "$name" summary_s) | $(opening "$name") | $(value peak_kb "$logs/$name-1.window") / $(value peak_kb "$logs/$name-1.dry") KB |"
done
