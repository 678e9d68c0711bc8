#!/usr/bin/env bash
# Decode, convert and compose rate of the player engine (vqx play --fast) against
# the ffmpeg program decoding the same H.264 units and scaling them bicubic to
# BGR24 at the same fitted size. Runs alternate; medians of RUNS each.
#   bench/decode_compose.sh BUILD_DIR [SECONDS] [RUNS]
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
runs=${3:-5}
vqx="$build/tools/vqx"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$vqx" synth "$dir/rec.vqx" --seconds "$seconds" --size 640x480
"$vqx" units "$dir/rec.vqx" "$dir/rec.h264"
pictures=$("$vqx" info "$dir/rec.vqx" | sed -n 's/^records: //p')
# 640 x 480 fitted into the 512 x 324 video area is 432 x 324.
now() { date +%s.%N; }
ours=() peer=()
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  QT_QPA_PLATFORM=offscreen "$vqx" play "$dir/rec.vqx" --fast --size 512x324 >"$dir/play.txt" 2>/dev/null
  t1=$(now)
  ffmpeg -nostdin -v error -threads 1 -f h264 -i "$dir/rec.h264" \
    -vf scale=432:324:flags=bicubic -pix_fmt bgr24 -f null - 2>/dev/null
  t2=$(now)
  drawn=$(sed -n 's/^drawn: //p' "$dir/play.txt")
  [[ $drawn == "$pictures" ]] || echo "warning: drew $drawn of $pictures pictures" >&2
  ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  peer+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mo=$(median "${ours[@]}")
mp=$(median "${peer[@]}")
awk -v n="$pictures" -v o="$mo" -v p="$mp" 'BEGIN {
  printf "figure decode_compose_fps %.1f pictures/s\n", n / o
  printf "figure decode_compose_ffmpeg_fps %.1f pictures/s\n", n / p
  printf "ratio decode_compose %.2f\n", p / o
}'
