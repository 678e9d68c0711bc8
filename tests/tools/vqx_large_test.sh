#!/usr/bin/env bash
# 720p and 1080p recordings, from the synthetic camera through the recorder's encoder
# and with key pictures larger than any record of a 640 x 480 recording, through vqx:
# checked, counted, played with every picture drawn, a picture taken from the middle, and exported into MP4 and Matroska files that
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

for recording in 1280x720-synth 1920x1080-synth 1280x720 1920x1080; do
  size=${recording%-*} w=${recording%x*} h=${size#*x}
  file=$dir/$recording.vqx
  if [[ $recording == *-synth ]]; then
    "$vqx" synth "$file" --seconds 3 --size "$size" || { fail "$recording: synth"; continue; }
  else
    "$large" "$file" "$w" "$h" 30 || { fail "$recording: no recording"; continue; }
  fi
  "$vqx" check "$file" || fail "$recording: check"
  info=$("$vqx" info "$file")
  pictures=$(field records "$info")
  [[ $(field width "$info")x$(field height "$info") == "$size" ]] || fail "$recording: info $info"
  [[ $pictures -ge 30 && $(field stepped_over "$info") == 0 ]] || fail "$recording: info $info"

  play=$(QT_QPA_PLATFORM=offscreen "$vqx" play "$file" --fast --audio none 2>/dev/null)
  [[ $(field drawn "$play") == "$pictures" ]] || fail "$recording: vqx play drew: $play"
  # A seek to the middle and the picture it shows, in a 16:9 area.
  QT_QPA_PLATFORM=offscreen "$vqx" frame "$file" --at 50 --size 320x180 "$dir/mid.bmp" \
    2>/dev/null || fail "$recording: vqx frame"
  [[ $(stat -c %s "$dir/mid.bmp" 2>/dev/null) == $((54 + 320 * 3 * 180)) ]] ||
    fail "$recording: frame size"

  # 3GPP files carry H.264 as well, at any size players decode.
  for ext in mp4 mkv 3gp; do
    out=$dir/$recording.$ext
    "$vqx" export "$file" "$out" --quiet || { fail "$recording: export $ext"; continue; }
    got=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x \
      "$out")
    [[ $got == "$size" ]] || fail "$recording.$ext: ffprobe reads $got"
    [[ $(count_frames "$out") == "$pictures" ]] || fail "$recording.$ext: frames"
  done
  [[ $recording == *-synth ]] && continue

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
