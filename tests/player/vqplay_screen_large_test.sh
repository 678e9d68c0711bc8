#!/usr/bin/env bash
# vqplay on a real X server (Xvfb) playing a 1920 x 1080 recording in the Phone
# window: the window shows the picture playing, and once the recording has ended its
# picture is the last one as ffmpeg decodes it, fitted into the video area. vqx play
# draws every picture of the same file. Skips (77) where Xvfb is not installed.
# usage: vqplay_screen_large_test.sh SCREEN_CHECK VQPLAY VQX LARGE_RECORDING [OUT.png]
set -euo pipefail
check=$1 vqplay=$2 vqx=$3 large=$4 out=${5:-}

if ! command -v Xvfb >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "SKIP: Xvfb is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pictures=60
"$large" "$work/rec.vqx" 1920 1080 $pictures
"$vqx" units "$work/rec.vqx" "$work/rec.h264"
ffmpeg -nostdin -v error -f h264 -i "$work/rec.h264" -vf "select=eq(n\\,$((pictures - 1)))" \
  -frames:v 1 -y "$work/last.png"

drawn=$(QT_QPA_PLATFORM=offscreen "$vqx" play "$work/rec.vqx" --fast --audio none 2>/dev/null |
  sed -n 's/^drawn: //p')
if [[ $drawn != "$pictures" ]]; then
  echo "FAIL: vqx play drew $drawn of $pictures pictures"
  exit 1
fi

save=()
[[ -n $out ]] && save=(--save "$out")
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$work
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  "$check" --layout phone --wait 60 --expect "$work/last.png" "${save[@]}" -- \
  "$vqplay" --audio none --layout phone "$work/rec.vqx"
