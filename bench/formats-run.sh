#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The picture formats beyond JPEG, GIF and BMP, measured. The same photos in
# each of seven formats (speed_corpus --each-format): per folder, the floor
# (speed_bench limit: every file decoded once onto its canvas on all cores)
# and `tovix scan -n --no-cache -q --formats all` as a process of its own; and
# a folder of mixed formats with copies across them (speed_corpus
# --formats): its floor and its cold run, `tovix scan --no-cache -q
# --formats all` on a hard-linked copy, moves and journal included; and
# what a reduced decode saves, per file on one thread (speed_bench reduced),
# for JPEG (libjpeg's) and WebP (libwebp's). Each
# round measures everything once, one after the other; the tables give the
# medians over the rounds of ratios taken within a round, their range in
# brackets. Raw output stays in WORKDIR/logs.
#
#   bench/formats-run.sh [WORKDIR] [BUILD]
#
# Settings, from the environment:
#   EACH   pictures in each format's folder (default 60)
#   MIXED  files in the mixed folder (default 400)
#   RUNS   rounds (default 3)
set -eu
work=${1:-/tmp/tovix-formats}
build=${2:-build}
runs=${RUNS:-3}
logs="$work/logs"
formats="jpeg png webp tiff heic gif bmp"
bench="$build/bench/speed_bench"
tovix="$build/app/tovix"
mkdir -p "$work" "$logs"
export QT_QPA_PLATFORM=offscreen

. "$(dirname "$0")/series.sh"
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s to %s", lo, hi }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }

[ -d "$work/each/bmp" ] ||
    "$build/bench/speed_corpus" "$work/each" "${EACH:-60}" 5 --each-format > "$logs/corpus-each.log"
[ -f "$work/mixed.truth.tsv" ] ||
    "$build/bench/speed_corpus" "$work/mixed" "${MIXED:-400}" 7 --formats > "$logs/corpus-mixed.log"
# Every file read once, so no round pays for the disk.
cat "$work"/each/*/* "$work"/mixed/* > /dev/null
sync

run=1
while [ "$run" -le "$runs" ]; do
    echo "== round $run" >&2
    for f in $formats; do
        "$bench" limit "$work/each/$f" --formats all > "$logs/$f-floor-$run.log" 2>/dev/null
        "$bench" command "$work/each/$f" "$tovix" scan -n --no-cache -q --formats all {} \
            > "$logs/$f-scan-$run.log" 2>/dev/null
    done
    "$bench" limit "$work/mixed" --formats all > "$logs/mixed-floor-$run.log" 2>/dev/null
    "$bench" command "$work/mixed" "$tovix" scan --no-cache -q --formats all {} \
        > "$logs/mixed-scan-$run.log" 2>/dev/null
    for f in jpeg webp; do
        "$bench" reduced "$work/each/$f" > "$logs/$f-reduced-$run.log" 2>/dev/null
    done
    run=$((run + 1))
done

# Per round: a format's cost over JPEG's in the same round.
over_jpeg() { # KEY FORMAT KIND
    r=1
    while [ "$r" -le "$runs" ]; do
        ratio "$(value "$1" "$logs/$2-$3-$r.log")" "$(value "$1" "$logs/jpeg-$3-$r.log")"
        echo
        r=$((r + 1))
    done
}
medians() { # KEY FORMAT KIND
    all=$(for r in $(seq "$runs"); do value "$1" "$logs/$2-$3-$r.log"; done)
    echo "$all" | median
}

echo "| format | files | MB | decode per file, CPU | / JPEG's | floor (all cores) | / JPEG's | tovix scan | / JPEG's | tovix scan / its floor |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for f in $formats; do
    files=$(value files "$logs/$f-floor-1.log")
    mb=$(du -sm "$work/each/$f" | cut -f1)
    perFile=$(medians per_decode_ms "$f" floor)
    floor=$(medians limit_s "$f" floor)
    scan=$(medians wall_s "$f" scan)
    own=$(r=1; while [ "$r" -le "$runs" ]; do
        ratio "$(value wall_s "$logs/$f-scan-$r.log")" "$(value limit_s "$logs/$f-floor-$r.log")"
        echo; r=$((r + 1)); done)
    echo "| $f | $files | $mb | $perFile ms | $(over_jpeg per_decode_ms "$f" floor | median) ($(over_jpeg per_decode_ms "$f" floor | range)) | $floor s | $(over_jpeg limit_s "$f" floor | median) | $scan s | $(over_jpeg wall_s "$f" scan | median) ($(over_jpeg wall_s "$f" scan | range)) | $(echo "$own" | median) ($(echo "$own" | range)) |"
done

echo
echo "| folder | files | floor | cold run | cold run / floor | peak MB | moved | recall | false moves |"
echo "|---|---|---|---|---|---|---|---|---|"
cold=$(r=1; while [ "$r" -le "$runs" ]; do
    ratio "$(value wall_s "$logs/mixed-scan-$r.log")" "$(value limit_s "$logs/mixed-floor-$r.log")"
    echo; r=$((r + 1)); done)
echo "| mixed | $(value files "$logs/mixed-floor-1.log") | $(medians limit_s mixed floor) s | $(medians wall_s mixed scan) s | $(echo "$cold" | median) ($(echo "$cold" | range)) | $(medians peak_rss_mb mixed scan) | $(value moved "$logs/mixed-scan-1.log") | $(value recall "$logs/mixed-scan-1.log") | $(value false_moves "$logs/mixed-scan-1.log") |"
echo
echo "| format | decoded whole, one thread | reduced | reduced / whole |"
echo "|---|---|---|---|"
for f in jpeg webp; do
    share=$(for r in $(seq "$runs"); do value reduced_over_whole "$logs/$f-reduced-$r.log"; done)
    echo "| $f | $(medians whole_ms "$f" reduced) ms | $(medians reduced_ms "$f" reduced) ms | $(echo "$share" | median) ($(echo "$share" | range)) |"
done
echo
echo "$runs round(s); load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
