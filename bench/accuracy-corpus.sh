#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the accuracy benchmark's corpus from the pictures in Debian's desktop
# artwork packages, installing those packages first when they are missing.
#
# usage: bench/accuracy-corpus.sh BUILD_DIR OUT_DIR [accuracy_corpus options]
#   then: BUILD_DIR/bench/accuracy_bench OUT_DIR
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR [--long-side N] [--seed N]" >&2; exit 2; }
build=$1
out=$2
shift 2

packages="mate-backgrounds ukui-wallpapers lomiri-wallpapers-20.04 gnome-backgrounds
plasma-workspace-wallpapers desktop-base qt6-image-formats-plugins"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

# One line per source picture: set, tab, path. A set is a series of one
# style, so its pictures are each other's look-alikes.
listed() { # SET PACKAGE REGEX
    dpkg -L "$2" | grep -E "$3" | LC_ALL=C sort | while read -r f; do
        [ -f "$f" ] && printf '%s\t%s\n' "$1" "$f"
    done
}
# The largest landscape picture of a wallpaper folder named WIDTHxHEIGHT.ext.
largest() { # SET DIR
    best=$(ls "$2" | sed -n 's/^\([0-9]*\)x\([0-9]*\)\.[a-z]*$/\1 \2 &/p' | awk '$1 > $2' |
        sort -n -k1,1 -k2,2 | tail -n 1 | cut -d' ' -f3)
    [ -n "$best" ] && printf '%s\t%s\n' "$1" "$2/$best"
    return 0
}
sources=$(mktemp)
trap 'rm -f "$sources"' EXIT
{
    listed mate-nature mate-backgrounds '/mate/nature/.*\.jpg$'
    # Elephants comes in three sizes: one of them is enough.
    listed mate-art mate-backgrounds '/mate/(abstract|desktop)/.*\.(jpg|png)$' |
        grep -v -e 'Elephants\.jpg' -e 'Elephants_3840x2160'
    listed ukui ukui-wallpapers '\.(jpg|png)$'
    listed lomiri lomiri-wallpapers-20.04 '\.jpg$'
    listed gnome gnome-backgrounds '\.webp$'
    listed debian-themes desktop-base '/grub/grub-16x9\.png$'
    for d in $(dpkg -L plasma-workspace-wallpapers | grep -E '/contents/images(_dark)?$' | LC_ALL=C sort); do
        largest plasma "$d"
    done
} >"$sources"

mkdir -p "$out"
"$build/bench/accuracy_corpus" "$out" "$@" <"$sources"
