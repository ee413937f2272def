#!/bin/sh
# The store of earlier decodes, measured: for each folder, `speed_bench store`
# RUNS times (the floor, a cold dry run without a store, one filling it, a warm
# dry run, one after every file was renamed, a warm real run, and a run of a
# folder of which one file in twenty is new), then
# a Markdown table of medians, each time over the floor or the cold run of its
# own round. Raw output stays in WORKDIR/logs.
#
#   bench/store-run.sh [WORKDIR] [BUILD]
#
# Settings, from the environment:
#   SIZES     small-picture folders (scale_corpus; default "10000 40000 100000")
#   PHOTOS    photos in the photo folder (speed_corpus), 0 to leave it out (default 2000)
#   ACCURACY  a folder of real pictures to add, e.g. the accuracy corpus's
#             folder (bench/accuracy-corpus.sh; default none)
#   RUNS      rounds of each folder (default 3)
set -eu
work=${1:-/tmp/tovix-store}
build=${2:-build}
sizes=${SIZES-10000 40000 100000}
photos=${PHOTOS:-2000}
runs=${RUNS:-3}
logs="$work/logs"
mkdir -p "$work" "$logs"
export QT_QPA_PLATFORM=offscreen

. "$(dirname "$0")/series.sh"
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s–%s", lo, hi }'; }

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
    name=$(basename "$folder")
    [ "$name" != folder ] || name=$(basename "$(dirname "$folder")")
    # Every file read once, so no round pays for the disk.
    cat "$folder"/* > /dev/null 2>&1 || true
    run=1
    while [ "$run" -le "$runs" ]; do
        echo "== $name, round $run" >&2
        "$build/bench/speed_bench" store "$folder" > "$logs/$name-$run.log" 2>/dev/null
        run=$((run + 1))
    done
done

echo "| folder | files | rounds | floor | cold, no store | first run, filling / cold | writing after | warm dry / floor | every file renamed / floor | warm real / floor | 5 % new / cold | store per file |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for folder in $folders; do
    name=$(basename "$folder")
    [ "$name" != folder ] || name=$(basename "$(dirname "$folder")")
    set -- "$logs/$name"-*.log
    col() { for f in "$@"; do value "$key" "$f"; done; }
    key=files; files=$(col "$@" | tail -n 1)
    key=floor_s; floor=$(col "$@" | range)
    key=cold_dry_s; cold=$(col "$@" | range)
    key=cold_storing_over_cold; filling=$(col "$@" | median)
    key=store_write_after_s; written=$(col "$@" | median)
    key=warm_dry_over_floor; warm=$(col "$@" | median)
    key=renamed_over_floor; renamed=$(col "$@" | median)
    key=warm_real_over_floor; real=$(col "$@" | median)
    key=new5_over_cold; new5=$(col "$@" | median)
    key=store_bytes_per_file; perFile=$(col "$@" | tail -n 1)
    echo "| $name | $files | $# | $floor s | $cold s | $filling | $written s | $warm | $renamed | $real | $new5 | $perFile B |"
done
