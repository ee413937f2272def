#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# What writing a plan costs beside the run it plans, measured the way people
# run the program: every run a process of its own of the built program, on a
# fresh hard-linked copy of the folder, its files in the page cache, no store
# of earlier decodes. For each folder, RUNS rounds, the order turned round
# every other round:
#
#   cold   tovix scan --no-cache          the run itself, its moves made
#   dry    tovix scan -n --no-cache       the same run, nothing moved
#   plan   tovix scan --plan P --no-cache the dry run and its plan written
#
# then a Markdown table of the medians of plan / cold and plan / dry within
# each round, their range, and the plan's size and peak memory.
#
#   bench/plan-run.sh WORKDIR [BUILD] FOLDER...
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
        cold) timedRun "$logs/$2-$3.cold" "$tovix" scan -q --no-cache "$copy" ;;
        dry) timedRun "$logs/$2-$3.dry" "$tovix" scan -n -q --no-cache "$copy" ;;
        plan)
            rm -f "$work/plan.json"
            timedRun "$logs/$2-$3.plan" "$tovix" scan -q --no-cache --plan "$work/plan.json" "$copy"
            echo "plan_bytes=$(stat -c %s "$work/plan.json")" >> "$logs/$2-$3.plan"
            echo "plan_moves=$(grep -c '"order"' "$work/plan.json")" >> "$logs/$2-$3.plan"
            ;;
    esac
    rm -rf "$copy"
}

eachRound "cold dry plan" "$@"

ratios() { # NAME KIND OVER: the ratio of each round, one a line
    i=1
    while [ "$i" -le "$runs" ]; do
        calc "$(value run_s "$logs/$1-$i.$2") / $(value run_s "$logs/$1-$i.$3")"
        echo
        i=$((i + 1))
    done
}
summary() { # NAME KIND OVER: "median (lowest–highest)"
    ratios "$1" "$2" "$3" | spread
}
walls() { # NAME KIND: "lowest–highest s"
    i=1
    while [ "$i" -le "$runs" ]; do
        value run_s "$logs/$1-$i.$2"
        i=$((i + 1))
    done | range s
}
echo "| folder | rounds | moves planned | cold run | plan / cold | plan / dry | plan file | peak memory, plan / dry |"
echo "|---|---|---|---|---|---|---|---|"
for folder in "$@"; do
    name=$(folderName "$folder")
    echo "| $name | $runs | $(value plan_moves "$logs/$name-1.plan") | $(walls "$name" cold) | $(summary "$name" plan cold) | $(summary "$name" plan dry) | $(value plan_bytes "$logs/$name-1.plan") B | $(value peak_kb "$logs/$name-1.plan") / $(value peak_kb "$logs/$name-1.dry") KB |"
done
