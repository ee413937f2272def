#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The scale series of the speed benchmark: folders of 1,000 to 100,000 small
# pictures (scale_corpus) and the 2,000 photos (speed_corpus). For each
# folder: the floor (every file decoded once on all cores), the engine's run
# headless, the same run through the real window on Xvfb and through
# `tovix scan`, peak memory, and literal mode on the small folders (stopped
# after a time budget, its cost per pair extrapolated to the whole folder).
# Prints Markdown tables; every run's raw output stays in WORKDIR/logs.
#
#   bench/scale-run.sh [WORKDIR] [BUILD]
#
# Settings, from the environment:
#   SIZES           small-picture folders to measure (default "1000 10000 40000 100000")
#   PHOTOS          photos in the photo folder, 0 to leave it out (default 2000)
#   RUNS            runs of each measurement; the table shows medians (default 1)
#   WINDOW          0 leaves out the runs through the window (default 1)
#   CLI             0 leaves out `tovix scan` (run where the build has it)
#   LITERAL_SIZES   folders also run in literal mode (default "1000", and the photos)
#   LITERAL_BUDGET  seconds each literal run may take (default 60)
#   LOGS            where the raw output goes (default WORKDIR/logs)
#   MEASURE         0 prints the table again from the logs of an earlier series
#   RUN_LIMIT       seconds after which a run is given up and shown as "> limit"
#                   (default 1800)
#   BENCH_LOCK      a lock file that every timed run holds (flock), so that
#                   benchmarks started by others on a shared machine take turns
#   STEP1_SIZES     small-picture folders also run at the finest step, 111 × 111
#                   samples a file (default "10000 40000"; empty leaves them out)
#   STEP1_BUDGET_MB the forced small budget of those runs' samples, beside the
#                   budget derived from the machine (default 256)
set -eu
work=${1:-/tmp/tovix-scale}
build=${2:-build}
sizes=${SIZES:-1000 10000 40000 100000}
photos=${PHOTOS:-2000}
runs=${RUNS:-1}
window=${WINDOW:-1}
literalSizes=${LITERAL_SIZES:-1000 photos}
literalBudget=${LITERAL_BUDGET:-60}
runLimit=${RUN_LIMIT:-1800}
measure=${MEASURE:-1}
# The command line's scan, where the build has one.
cli=0
if [ -x "$build/app/tovix" ] && "$build/app/tovix" --help 2>/dev/null | grep -q 'scan'; then
    cli=${CLI:-1}
fi
bench="$build/bench/speed_bench"
logs=${LOGS:-$work/logs}
mkdir -p "$work" "$logs"

. "$(dirname "$0")/series.sh"
# grouped NUMBER: a whole number with thousands separated by commas.
grouped() {
    [ -z "$1" ] || echo "$1" | awk '{ s = sprintf("%.0f", $1)
        while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s); print s }'
}
# calc EXPRESSION: floating-point arithmetic.
calc() { awk "BEGIN { printf \"%s\", $1 }"; }

# timed LOG COMMAND...: runs it, its output into LOG; a command that the run
# limit killed leaves "given_up=1" in its log.
timed() {
    log=$1
    shift
    rc=0
    if [ -n "${BENCH_LOCK:-}" ]; then
        flock "$BENCH_LOCK" "$@" > "$log" 2> "$log.err" || rc=$?
    else
        "$@" > "$log" 2> "$log.err" || rc=$?
    fi
    case $rc in
    0) ;;
    124 | 137) echo "given_up=1" >> "$log" ;;
    *) cat "$log.err" >&2; exit "$rc" ;;
    esac
}
cap="timeout --signal=KILL $runLimit"

# The memory a run takes before any file: an empty folder.
mkdir -p "$work/empty"
[ "$measure" = 0 ] || "$bench" run "$work/empty" > "$logs/empty.log"
baseMb=$(value peak_rss_mb "$logs/empty.log")

step1Sizes=${STEP1_SIZES-10000 40000}
step1Budget=${STEP1_BUDGET_MB:-256}

rows=""
for size in $sizes $step1Sizes; do
    [ -f "$work/small-$size.truth.tsv" ] ||
        "$build/bench/scale_corpus" "$work/small-$size" "$size" "$size" > "$logs/corpus-$size.log"
    case " $sizes " in *" $size "*) rows="$rows small-$size" ;; esac
done
if [ "$photos" -gt 0 ]; then
    [ -f "$work/photos-$photos.truth.tsv" ] ||
        "$build/bench/speed_corpus" "$work/photos-$photos" "$photos" 11 > "$logs/corpus-photos.log"
    rows="$rows photos-$photos"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
[ "$measure" = 0 ] || echo "$(load)" > "$logs/load-before"

[ "$measure" = 0 ] && rows_to_measure="" || rows_to_measure=$rows
for row in $rows_to_measure; do
    folder="$work/$row"
    # Once untimed, so that every timed run reads the files from the page cache.
    "$bench" limit "$folder" > /dev/null
    i=1
    while [ "$i" -le "$runs" ]; do
        echo "== $row, run $i of $runs (load $(load))" | tee -a "$logs/progress" >&2
        timed "$logs/$row.floor.$i.log" $cap "$bench" limit "$folder"
        timed "$logs/$row.run.$i.log" $cap "$bench" run "$folder"
        if [ "$window" = 1 ]; then
            # The limit inside xvfb-run, so that it ends the window itself.
            timed "$logs/$row.window.$i.log" xvfb-run -a \
                $cap env QT_QPA_PLATFORM=xcb "$build/bench/window_bench" "$folder"
        fi
        if [ "$cli" = 1 ]; then
            timed "$logs/$row.cli.$i.log" $cap "$bench" command "$folder" \
                "$build/app/tovix" scan {} --json
        fi
        i=$((i + 1))
    done
    kind=${row%%-*}
    size=${row#*-}
    case " $literalSizes " in
    *" $size "* | *" $kind "*)
        echo "== $row, literal mode (budget $literalBudget s)" | tee -a "$logs/progress" >&2
        "$bench" run "$folder" --literal --budget "$literalBudget" > "$logs/$row.literal.log"
        ;;
    esac
done
# The finest step: every file's samples are 62 KB. The budget derived from
# the machine, then a forced small one that makes the run take passes.
[ "$measure" = 0 ] || for size in $step1Sizes; do
    row=small-$size
    folder="$work/$row"
    "$bench" limit "$folder" > /dev/null
    i=1
    while [ "$i" -le "$runs" ]; do
        echo "== $row at step 1, run $i of $runs (load $(load))" | tee -a "$logs/progress" >&2
        timed "$logs/$row.step1floor.$i.log" $cap "$bench" limit "$folder"
        timed "$logs/$row.step1.$i.log" $cap env TOVIX_BENCH_STEP=1 "$bench" run "$folder"
        timed "$logs/$row.step1forced.$i.log" $cap env TOVIX_BENCH_STEP=1 \
            TOVIX_BENCH_BUDGET_MB="$step1Budget" "$bench" run "$folder"
        i=$((i + 1))
    done
done
[ "$measure" = 0 ] || echo "$(load)" > "$logs/load-after"

# med ROW KIND KEY: the median of KEY over the row's runs of one kind; empty
# when a run was given up.
med() {
    for log in "$logs/$1.$2".*.log; do
        [ -z "$(value given_up "$log")" ] || return 0
    done
    for log in "$logs/$1.$2".*.log; do value "$3" "$log"; done | median
}
# ratios ROW KIND: each run's wall time over the floor of the same run, as
# "median ×" or "median × (min to max)"; empty when a run was given up.
ratios() {
    for log in "$logs/$1.$2".*.log; do
        [ -z "$(value given_up "$log")" ] || return 0
    done
    i=1
    while [ "$i" -le "$runs" ]; do
        calc "$(value wall_s "$logs/$1.$2.$i.log") / $(value limit_s "$logs/$1.${3:-floor}.$i.log")"
        echo
        i=$((i + 1))
    done | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        if (NR > 1) printf "%.2f × (%.2f to %.2f)", m, v[1], v[NR]; else printf "%.2f ×", m }'
}
seconds() { [ -n "$1" ] && calc "sprintf(\"%.2f s\", $1)" || echo "> $runLimit s"; }

cell() { [ -n "$1" ] && calc "sprintf(\"%.0f\", $1)"; }

if [ -n "$rows" ]; then
echo "The engine, headless (speed_bench):"
echo
echo "| folder | files | pairs judged | floor | run | run / floor | ns per pair | peak MB | KB per file | memory target MB | recall / false moves |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for row in $rows; do
    first="$logs/$row.run.1.log"
    files=$(value files "$logs/$row.floor.1.log")
    wall=$(med "$row" run wall_s)
    pairs=$(value pairs_judged "$first")
    peak=$(med "$row" run peak_rss_mb)
    perPair="" perFile="" score=""
    if [ -n "$wall" ]; then
        perPair=$(calc "sprintf(\"%.0f\", $wall * 1e9 / $pairs)")
        perFile=$(calc "sprintf(\"%.1f\", ($peak - $baseMb) * 1024 / $files)")
        score="$(value recall "$first") / $(value false_moves "$first")"
    fi
    target=$(calc "sprintf(\"%.0f\", 300 + $files * (576 + 2048) / 1048576)")
    echo "| $row | $(grouped "$files") | $(grouped "$pairs") | $(seconds "$(med "$row" floor limit_s)") | $(seconds "$wall") | $(ratios "$row" run) | $perPair | $(cell "$peak") | $perFile | $target | $score |"
done
echo
echo "The program: the real window on Xvfb (window_bench, from the Start click to the summary) and \`tovix scan\`; files moved by each:"
echo
echo "| folder | window | window / floor | window peak MB | window's longest stall, worst run | tovix scan | tovix scan / floor | tovix scan peak MB | moved: engine / window / tovix scan | literal mode |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for row in $rows; do
    windowCells="| | |"
    if [ -f "$logs/$row.window.1.log" ]; then
        stall=$(for log in "$logs/$row.window".*.log; do value max_stall_ms "$log"; done | sort -g | tail -n 1)
        windowCells="$(seconds "$(med "$row" window wall_s)") | $(ratios "$row" window) | $(cell "$(med "$row" window peak_rss_mb)") | ${stall:+$stall ms}"
    fi
    cliCells="| |"
    if [ -f "$logs/$row.cli.1.log" ]; then
        cliCells="$(seconds "$(med "$row" cli wall_s)") | $(ratios "$row" cli) | $(cell "$(med "$row" cli peak_rss_mb)")"
    fi
    moved="$(grouped "$(value moved "$logs/$row.run.1.log")") / $(grouped "$(value moved "$logs/$row.window.1.log" 2>/dev/null)") / $(grouped "$(value moved "$logs/$row.cli.1.log" 2>/dev/null)")"
    # Every round of every front end moved the same files, or not.
    digests=$(for log in "$logs/$row".run.*.log "$logs/$row".window.*.log "$logs/$row".cli.*.log; do
        [ ! -f "$log" ] || value moved_digest "$log"
    done | sort -u)
    case $digests in
    "") ;;
    *"
"*) moved="$moved, **not the same files**" ;;
    *) moved="$moved, the same files" ;;
    esac
    literal=""
    pairs=$(value pairs_judged "$logs/$row.run.1.log")
    if [ -f "$logs/$row.literal.log" ]; then
        lp=$(value per_pair_us "$logs/$row.literal.log")
        lpairs=$(value pairs_judged "$logs/$row.literal.log")
        if [ -n "$(value stopped_at_s "$logs/$row.literal.log")" ] && [ -n "$pairs" ]; then
            literal="≈ $(grouped "$(calc "$lp * $pairs / 1e6")") s, extrapolated ($(grouped "$lp") µs per pair, $(grouped "$lpairs") pairs in $literalBudget s)"
        else
            literal=$(seconds "$(value wall_s "$logs/$row.literal.log")")
        fi
    fi
    echo "| $row | $windowCells | $cliCells | $moved | $literal |"
done
echo
echo "Medians of $runs run(s) on $(nproc) cores; ratios are each run over the floor of the same round (range when more than one run); KB per file is the peak above an empty folder's ($baseMb MB); load average (1, 5, 15 min) $(cat "$logs/load-before") before the series, $(cat "$logs/load-after") after it."
fi

if [ -n "$step1Sizes" ]; then
    echo
    echo "At the finest step (step 1, 111 × 111 samples a file), headless: the budget derived from this machine, and a forced budget of $step1Budget MB:"
    echo
    echo "| folder | samples, all files | floor | derived budget | run | run / floor | passes | peak MB | forced budget | run | run / floor | passes | peak MB | moved |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for size in $step1Sizes; do
        row=small-$size
        first="$logs/$row.step1.1.log"
        forced="$logs/$row.step1forced.1.log"
        samples=$(calc "sprintf(\"%.0f MB\", $size * 12352 * 5 / 1048576)")
        moved="$(grouped "$(value moved "$first")") / $(grouped "$(value moved "$forced")")"
        digests=$(for log in "$logs/$row".step1.*.log "$logs/$row".step1forced.*.log; do
            value moved_digest "$log"
        done | sort -u)
        case $digests in
        *"
"*) moved="$moved, **not the same files**" ;;
        *) moved="$moved, the same files" ;;
        esac
        echo "| $row | $samples | $(seconds "$(med "$row" step1floor limit_s)") | $(cell "$(value memory_budget_mb "$first")") MB | $(seconds "$(med "$row" step1 wall_s)") | $(ratios "$row" step1 step1floor) | $(value passes "$first") | $(cell "$(med "$row" step1 peak_rss_mb)") | $(cell "$(value memory_budget_mb "$forced")") MB | $(seconds "$(med "$row" step1forced wall_s)") | $(ratios "$row" step1forced step1floor) | $(value passes "$forced") | $(cell "$(med "$row" step1forced peak_rss_mb)") | $moved |"
    done
    echo
    echo "Medians of $runs run(s) on $(nproc) cores; each run over the floor of the same round; load average $(cat "$logs/load-before" 2>/dev/null) before, $(cat "$logs/load-after" 2>/dev/null) after."
fi
