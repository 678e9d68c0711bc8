#!/usr/bin/env bash
# vqplay on a real X server with a window manager, driven by the keyboard as a user
# would: while the recording plays, Space pauses it (the screen comes to rest: two
# screenshots half a second apart are equal), and Space again resumes it (they
# differ); seeks with Right and Left play on, and nothing reaches standard error.
# Skips (77) where Xvfb, openbox or xdotool is not installed.
# usage: vqplay_keys_test.sh VQPLAY VQX [SHOTS_FOLDER]
set -euo pipefail
vqplay=$1 vqx=$2 shots=${3:-}

source "$(dirname "$0")/x_session.sh"
need_x_tools

# Long enough that the end, where the screen rests too, is never reached.
"$vqx" synth "$work/rec.vqx" --seconds 40 >/dev/null

start_x_session
"$vqplay" --audio none "$work/rec.vqx" 2>"$work/vqplay.log" &
pids+=($!)

find_vqplay_window "${pids[2]}" "$work/vqplay.log"

until_screen moves playing || fail "the picture never moved before any key"
# A picture the engine was drawing and the next repaint may still come after the
# key: the screen must come to rest, then stay so.
xdotool key space
until_screen rests paused || fail "the screen still changes after Space"
still paused || fail "the screen moved again while paused"
xdotool key space
until_screen moves resumed || fail "the screen holds still after the second Space"
for key in Right Right Left Right Left Left; do
  xdotool key "$key"
  until_screen moves "seek-$key" || fail "the screen holds still after $key"
done
kill -0 "${pids[2]}" 2>/dev/null || fail "vqplay ended: $(cat "$work/vqplay.log")"
# The decoders' complaints after a seek are FFmpeg's own log, no news to the user.
[[ ! -s $work/vqplay.log ]] || fail "vqplay printed: $(cat "$work/vqplay.log")"
echo "vqplay_keys: Space paused and resumed the playback, the keys seeked"
