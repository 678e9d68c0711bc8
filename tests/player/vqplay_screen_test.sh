#!/usr/bin/env bash
# vqplay on a real X server (Xvfb): plays a recording in LAYOUT and checks what the
# server shows. Skips (77) where Xvfb is not installed.
# usage: vqplay_screen_test.sh SCREEN_CHECK VQPLAY VQX LAYOUT [OUT.png]
set -euo pipefail
check=$1 vqplay=$2 vqx=$3 layout=$4 out=${5:-}

if ! command -v Xvfb >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "SKIP: Xvfb is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$vqx" synth "$work/rec.vqx" --seconds 30 >/dev/null

save=()
[[ -n $out ]] && save=(--save "$out")
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$work
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  "$check" --layout "$layout" "${save[@]}" -- \
  "$vqplay" --audio none --layout "$layout" "$work/rec.vqx"
