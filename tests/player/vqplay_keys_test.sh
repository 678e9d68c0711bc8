#!/usr/bin/env bash
# vqplay on a real X server with a window manager, driven by the keyboard as a user
# would: while the recording plays, Space pauses it (the screen comes to rest: two
# screenshots half a second apart are equal), and Space again resumes it (they
# differ). Skips (77) where Xvfb, openbox or xdotool is not installed.
# usage: vqplay_keys_test.sh VQPLAY VQX [SHOTS_FOLDER]
set -euo pipefail
vqplay=$1 vqx=$2 shots=${3:-}

for tool in Xvfb openbox xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Long enough that the end, where the screen rests too, is never reached.
"$vqx" synth "$work/rec.vqx" --seconds 40 >/dev/null

# The server writes its screen to a file in $work: a screenshot is a copy of it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$work" -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")
export XDG_RUNTIME_DIR=$work HOME=$work
unset QT_QPA_PLATFORM

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager is ready once it has published its desktops: a window mapped
# before that may be left unshown.
for _ in $(seq 300); do
  xdotool get_desktop >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool get_desktop >/dev/null 2>&1 || fail "openbox did not start: $(cat "$work/openbox.log")"
"$vqplay" --audio none "$work/rec.vqx" 2>"$work/vqplay.log" &
pids+=($!)

window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --classname vqplay 2>>"$work/xdotool.log" | head -1) || true
  [[ -n $window ]] && break
  sleep 0.2
done
if [[ -z $window ]]; then
  kill -0 "${pids[2]}" 2>/dev/null && state=running || state=ended
  fail "no vqplay window appeared (vqplay $state; windows: $(xdotool search --classname . 2>&1 | tr '\n' ' ')): $(cat "$work/vqplay.log" "$work/xdotool.log")"
fi
# Keys go to the focused window, as the window manager gives it.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"

n=0
shot() {  # leaves the screenshot's file in $last
  n=$((n + 1))
  last=$work/shot$n.xwd
  cp "$work/Xvfb_screen0" "$last"
  [[ -z $shots ]] || cp "$last" "$shots/$n-$1.xwd"
}
# Two screenshots half a second apart; true when they are equal.
still() {
  local first
  shot "$1"
  first=$last
  sleep 0.5
  shot "$1"
  cmp -s "$first" "$last"
}

# Up to 20 looks until the screen moves (moves), or comes to rest (rests).
until_screen() {
  local want=$1 label=$2
  for _ in $(seq 20); do
    if still "$label"; then
      [[ $want == rests ]] && return 0
    else
      [[ $want == moves ]] && return 0
    fi
  done
  return 1
}

until_screen moves playing || fail "the picture never moved before any key"
# A picture the engine was drawing and the next repaint may still come after the
# key: the screen must come to rest, then stay so.
xdotool key space
until_screen rests paused || fail "the screen still changes after Space"
still paused || fail "the screen moved again while paused"
xdotool key space
until_screen moves resumed || fail "the screen holds still after the second Space"
kill -0 "${pids[2]}" 2>/dev/null || fail "vqplay ended: $(cat "$work/vqplay.log")"
echo "vqplay_keys: Space paused and resumed the playback"
