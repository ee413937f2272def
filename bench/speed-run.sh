#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The speed benchmark in one run: a 2,000-file and a 300-file corpus, the
# engine's fast path on both, its literal mode on the 300 files (stopped after
# a time budget, so its per-pair cost is measured without waiting days), the
# decode-once limit, a stop half-way, and a peer duplicate finder from
# Debian's packages (findimagedupes) on the same 2,000 files; and the same
# scan through the real window on Xvfb, for its repaints and stalls.
#
#   bench/speed-run.sh [WORKDIR] [BUILD]
set -eu
work=${1:-/tmp/tovix-speed}
build=${2:-build}
bench="$build/bench/speed_bench"
corpus="$build/bench/speed_corpus"
mkdir -p "$work"

[ -f "$work/big.truth.tsv" ] || "$corpus" "$work/big" 2000 11
[ -f "$work/small.truth.tsv" ] || "$corpus" "$work/small" 300 12

echo "== limit, 2000 files"; "$bench" limit "$work/big"
echo "== fast, 2000 files"; "$bench" run "$work/big"
echo "== fast, 2000 files, stop half-way"; "$bench" run "$work/big" --stop-at "${STOP_AT:-1.0}"
echo "== tovix scan, 2000 files (the command line; a hard-linked copy, journal included)"
rm -rf "$work/big-cli" && mkdir -p "$work/big-cli" && ln "$work/big"/*.* "$work/big-cli"/
start=$(date +%s.%N)
"$build/app/tovix" scan "$work/big-cli" --json > "$work/cli.json" || true
end=$(date +%s.%N)
echo "cli_wall_s=$(echo "$end - $start" | bc)"
grep -E '"(files|moved|errors|seconds)"' "$work/cli.json" | tr -d ' ,'
rm -rf "$work/big-cli"
echo "== journal cost per move, 2000 copies of one picture"
"$build/bench/journal_bench" --files 2000 --rounds "${JOURNAL_ROUNDS:-5}" --dir "$work"
echo "== real window on Xvfb, 2000 files"
QT_QPA_PLATFORM=xcb xvfb-run -a "$build/bench/window_bench" "$work/big"
echo "== real window on Xvfb, 2000 files, Stop clicked"
QT_QPA_PLATFORM=xcb xvfb-run -a "$build/bench/window_bench" "$work/big" --stop-at "${STOP_AT:-1.0}"
echo "== fast, 300 files"; "$bench" run "$work/small"
echo "== literal, 300 files (budget ${LITERAL_BUDGET:-120} s)"; "$bench" run "$work/small" --literal --budget "${LITERAL_BUDGET:-120}"

if command -v findimagedupes >/dev/null 2>&1; then
    echo "== peer: findimagedupes, 2000 files"
    start=$(date +%s.%N)
    findimagedupes -q -t 95% "$work/big" > "$work/peer.txt" 2>/dev/null || true
    end=$(date +%s.%N)
    echo "peer_wall_s=$(echo "$end - $start" | bc)"
    echo "peer_groups=$(wc -l < "$work/peer.txt")"
else
    echo "== peer: findimagedupes not installed (apt-get install findimagedupes)"
fi
