#!/usr/bin/env bash
# Makes the seed inputs of the fuzz programs from recordings that `vqx synth` writes:
#   scripts/make-fuzz-seeds.sh VQX OUT_DIR
# OUT_DIR/<harness>/ gets the seeds of each harness (see tests/fuzz/fuzz_targets.h).
# The reader and playback inputs start with 8 steering bytes (tests/fuzz/fuzz_support.h):
# the seek count, three (sleep number, percent) pairs and the view.
set -euo pipefail

vqx=${1:?usage: make-fuzz-seeds.sh VQX OUT_DIR}
out=${2:?usage: make-fuzz-seeds.sh VQX OUT_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$vqx" synth "$work/h264.vqx" --seconds 1 --size 320x240
"$vqx" synth "$work/yuyv.vqx" --seconds 1 --size 320x240 --format yuyv
"$vqx" synth "$work/h263.vqx" --seconds 1 --codec h263 --audio tone

# bytes FILE SKIP COUNT: COUNT bytes of FILE from byte SKIP on.
bytes() { dd if="$1" bs=1 skip="$2" count="$3" status=none; }
# script SEEKS S1 P1 S2 P2 S3 P3 VIEW: the 8 steering bytes.
script() { printf "$(printf '\\%03o' "$@")"; }

for h in file_header record_check reader rings playback scanner export bmp; do
  rm -rf "${out:?}/$h"
  mkdir -p "$out/$h"
done

for name in h264 yuyv h263; do
  f=$work/$name.vqx
  size=$(stat -c %s "$f")
  bytes "$f" 0 1024 >"$out/file_header/$name"
  # A record header with its first unit, and a window that starts inside a record.
  bytes "$f" 1024 96 >"$out/record_check/$name-first"
  bytes "$f" $((size / 2)) 512 >"$out/record_check/$name-middle"

  { script 0 0 0 0 0 0 0 0; cat "$f"; } >"$out/reader/$name"
  { script 1 3 50 0 0 0 0 0; cat "$f"; } >"$out/reader/$name-seek"
  { script 3 2 90 4 10 9 100 0; cat "$f"; } >"$out/reader/$name-seeks"
  { script 0 0 0 0 0 0 0 0; head -c $((size * 2 / 3)) "$f"; } >"$out/reader/$name-cut"

  cp "$f" "$out/scanner/$name"
  cp "$f" "$out/export/$name"
  head -c $((size * 2 / 3)) "$f" >"$out/export/$name-cut"
  { printf '\000'; bytes "$f" 1024 700; } >"$out/rings/$name-small"
  { printf '\002\000\001'; bytes "$f" 1024 700; } >"$out/rings/$name-video"
  { printf '\012\020\002'; bytes "$f" 2048 700; } >"$out/rings/$name-pcm"
done

# Playback: short recordings, so that a run stays within its time budget.
{ script 0 0 0 0 0 0 0 0; cat "$work/h264.vqx"; } >"$out/playback/h264"
{ script 1 5 40 0 0 0 0 3; cat "$work/yuyv.vqx"; } >"$out/playback/yuyv-seek"
{ script 0 0 0 0 0 0 0 2; head -c 30000 "$work/h263.vqx"; } >"$out/playback/h263"
# Pictures as the player's snapshots and skins are stored.
"$vqx" frame "$work/h264.vqx" --at 50 --size 16x12 "$out/bmp/frame-16x12.bmp"
"$vqx" frame "$work/h263.vqx" --at 10 --size 7x5 "$out/bmp/frame-7x5.bmp"
echo "make-fuzz-seeds: seeds in $out"
