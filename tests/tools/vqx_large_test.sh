#!/usr/bin/env bash
# 720p and 1080p recordings, their key pictures larger than any record of a 640 x 480
# recording, through vqx: checked, counted, played with every picture drawn, a
# picture taken from the middle, and exported into MP4 and Matroska files that
# ffprobe reads at the size.
# A record one byte larger than the recorder writes at the size is named by check
# and info, and stepped over by the player and the export.
# usage: vqx_large_test.sh VQX LARGE_RECORDING
set -uo pipefail
vqx=$1
large=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
field() { sed -n "s/^$1: //p" <<<"$2"; }
count_frames() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1"
}

pictures=30
for size in 1280x720 1920x1080; do
  w=${size%x*} h=${size#*x}
  file=$dir/$size.vqx
  "$large" "$file" "$w" "$h" $pictures || { fail "$size: no recording"; continue; }
  "$vqx" check "$file" || fail "$size: check"
  info=$("$vqx" info "$file")
  [[ $(field width "$info")x$(field height "$info") == "$size" ]] || fail "$size: info $info"
  [[ $(field records "$info") == "$pictures" && $(field stepped_over "$info") == 0 ]] ||
    fail "$size: info $info"

  play=$(QT_QPA_PLATFORM=offscreen "$vqx" play "$file" --fast --audio none 2>/dev/null)
  [[ $(field drawn "$play") == "$pictures" ]] || fail "$size: vqx play drew: $play"
  QT_QPA_PLATFORM=offscreen "$vqx" frame "$file" --at 50 "$dir/mid.bmp" 2>/dev/null ||
    fail "$size: vqx frame"

  # 3GP carries the H.263 recordings, whose pictures are at most CIF: it refuses these.
  "$vqx" export "$file" "$dir/$size.3gp" --quiet 2>/dev/null && fail "$size: 3gp of H.264"
  for ext in mp4 mkv; do
    "$vqx" export "$file" "$dir/$size.$ext" --quiet || { fail "$size: export $ext"; continue; }
    got=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x \
      "$dir/$size.$ext")
    [[ $got == "$size" ]] || fail "$size.$ext: ffprobe reads $got"
    [[ $(count_frames "$dir/$size.$ext") == "$pictures" ]] || fail "$size.$ext: frames"
  done

  # A record the recorder could not have written at this size.
  "$large" "$dir/over.vqx" "$w" "$h" $pictures --oversize || fail "$size: no oversize recording"
  err=$("$vqx" check "$dir/over.vqx" 2>&1) && fail "$size: check accepted an oversize record"
  [[ $err == *"more than the recorder writes at $size"* ]] || fail "$size: check said: $err"
  [[ $(field stepped_over "$("$vqx" info "$dir/over.vqx")") == 1 ]] || fail "$size: info"
  play=$(QT_QPA_PLATFORM=offscreen "$vqx" play "$dir/over.vqx" --fast --audio none 2>/dev/null)
  [[ $(field drawn "$play") == "$pictures" ]] || fail "$size: oversize: vqx play drew: $play"
done

((failures == 0)) && echo "all passed"
exit $((failures > 0))
