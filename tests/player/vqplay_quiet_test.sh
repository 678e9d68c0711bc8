#!/usr/bin/env bash
# Standard error holds only our own lines: FFmpeg's decoders complain of a damaged
# recording only under --verbose (vqx, then vqplay on a real X server with a window
# manager), and vqplay where no sound device opens says so in one line, where
# ALSA's library would print eight. The vqplay part skips (77) where Xvfb, openbox
# or xdotool is not installed.
# usage: vqplay_quiet_test.sh VQPLAY VQX DAMAGED.vqx
set -euo pipefail
vqplay=$1 vqx=$2 damaged=$3

source "$(dirname "$0")/x_session.sh"

# As in a desktop session, where Qt finds its runtime folder.
export XDG_RUNTIME_DIR=$work HOME=$work
# Up to 30 s until the file $1 holds a line matching $2.
until_logged() {
  for _ in $(seq 300); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Ends the vqplay started last, which must still be running.
end_vqplay() {
  local pid=${pids[-1]}
  kill -0 "$pid" 2>/dev/null || fail "vqplay ended early: $(cat "$1")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
}

echo "== vqx: the decoders' complaints only under --verbose"
"$vqx" play "$damaged" --fast --audio none >/dev/null 2>"$work/vqx.err" || true
[[ ! -s $work/vqx.err ]] || fail "vqx play printed: $(cat "$work/vqx.err")"
"$vqx" --verbose play "$damaged" --fast --audio none >/dev/null 2>"$work/vqx.err" || true
grep -q '^\[h264' "$work/vqx.err" || fail "vqx --verbose let no decoder line through"

need_x_tools
start_x_session
"$vqx" synth "$work/sound.vqx" --seconds 20 --codec h263 --audio tone

echo "== vqplay without a sound device"
# ALSA, as SDL finds it on a machine without a sound card, whatever this one has.
SDL_AUDIODRIVER=alsa ALSA_CARD=vq-no-such-card "$vqplay" "$work/sound.vqx" 2>"$work/nosound.log" &
pids+=($!)
find_vqplay_window "${pids[-1]}" "$work/nosound.log"
until_logged "$work/nosound.log" "playing without sound" ||
  fail "no line tells of the missing sound: $(cat "$work/nosound.log")"
end_vqplay "$work/nosound.log"
[[ $(wc -l <"$work/nosound.log") -eq 1 ]] ||
  fail "more than the one line on standard error: $(cat "$work/nosound.log")"

echo "== vqplay --verbose lets the decoders' complaints through"
"$vqplay" --verbose --audio none "$damaged" 2>"$work/verbose.log" &
pids+=($!)
find_vqplay_window "${pids[-1]}" "$work/verbose.log"
until_logged "$work/verbose.log" '^\[h264' || fail "no decoder line: $(cat "$work/verbose.log")"
end_vqplay "$work/verbose.log"

echo "== vqplay keeps them off standard error"
"$vqplay" --audio none "$damaged" 2>"$work/quiet.log" &
pids+=($!)
find_vqplay_window "${pids[-1]}" "$work/quiet.log"
# The recording lasts a second: a screen still for longer has shown all of it.
rested=
for _ in $(seq 20); do
  still quiet 1.5 && { rested=yes; break; }
done
[[ -n $rested ]] || fail "the screen never came to rest"
end_vqplay "$work/quiet.log"
[[ ! -s $work/quiet.log ]] || fail "vqplay printed: $(cat "$work/quiet.log")"
echo ok
