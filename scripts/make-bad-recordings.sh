#!/usr/bin/env bash
# Makes the corpus of damaged recordings in tests/data/bad-recordings/ from one good
# one-second recording of vqx synth. The files are kept in the repository; this
# script says how each was made and remakes them.
#   scripts/make-bad-recordings.sh VQX [OUT_DIR]
set -euo pipefail
vqx=$1
out=${2:-$(dirname "$0")/../tests/data/bad-recordings}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

base=$work/base.vqx
"$vqx" synth "$base" --seconds 1 --size 320x240 >/dev/null

u32() { od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
# $1 as four little-endian bytes.
le32() { local i; for i in 0 8 16 24; do printf "\\x$(printf %02x $(($1 >> i & 255)))"; done; }
# Bytes [$2, $3) of file $1. (head first: tail reads all it is given, so no pipe
# is cut short, which pipefail would take for a failure.)
slice() { head -c "$3" "$1" | tail -c +$(($2 + 1)); }
# The offset of record $2 (0 = the first) in file $1.
record_at() {
    local at=1024 i
    for ((i = 0; i < $2; i++)); do
        at=$((at + 32 + $(u32 "$1" $((at + 24))) + $(u32 "$1" $((at + 28)))))
    done
    echo "$at"
}
# A record header like the one at $2 in $1, with its tick moved on by $3 ms and the
# part lengths $4 and $5.
header_like() {
    slice "$1" "$2" $(($2 + 20))
    le32 $(($(u32 "$1" $(($2 + 20))) + $3))
    le32 "$4"
    le32 "$5"
}
size=$(stat -c %s "$base")
third=$(record_at "$base" 3)

: >"$out/empty.vqx"
head -c 1023 "$base" >"$out/header-1023-bytes.vqx"
{ printf 'H264'; tail -c +5 "$base"; } >"$out/upper-case-tag.vqx"
{ head -c 1024 "$base"; head -c 8192 /dev/urandom; } >"$out/random-after-header.vqx"
# Three good records, then one that claims 2 x 4 GiB of body.
{
    head -c "$third" "$base"
    header_like "$base" "$third" 50 $((0xFFFFFFFF)) $((0xFFFFFFFF))
    tail -c +$((third + 1)) "$base"
} >"$out/sizes-0xffffffff.vqx"
# A whole, valid record too long for any buffer of the player, between good ones.
{
    head -c "$third" "$base"
    header_like "$base" "$third" 1 200004 0
    le32 200000
    head -c 200000 /dev/zero
    tail -c +$((third + 1)) "$base"
} >"$out/body-over-any-buffer.vqx"
# A record whose compressed data holds the sync word just past the 50 % seek point,
# followed by a kind word no record has: a seek there must end the playback.
{
    head -c "$third" "$base"
    header_like "$base" "$third" 1 60004 0
    le32 60000
    head -c 60000 /dev/urandom | LC_ALL=C tr '\170' '\171' # no 0x78: no other sync word
    tail -c +$((third + 1)) "$base"
} >"$work/sync.vqx"
sync_size=$(stat -c %s "$work/sync.vqx")
seek_at=$((1024 + sync_size * 50 / 100))
body_start=$((third + 32 + 4))
((seek_at > body_start && seek_at + 12 < body_start + 60000)) || {
    echo "the seek point $seek_at misses the big record" >&2
    exit 1
}
{
    head -c "$seek_at" "$work/sync.vqx"
    printf '\x78\x56\x34\x12\x09\x00\x34\x12'
    tail -c +$((seek_at + 9)) "$work/sync.vqx"
} >"$out/sync-word-at-seek-point.vqx"
head -c $((size - 10)) "$base" >"$out/truncated-last-record.vqx"
# The records of the one above under a header whose picture size came from random
# bytes: no size a recorder writes.
{
    head -c 1016 "$base"
    le32 2132297804
    le32 973407689
    tail -c +1025 "$out/truncated-last-record.vqx"
} >"$out/absurd-picture-size.vqx"
echo "made $(ls "$out"/*.vqx | wc -l) recordings in $out"
