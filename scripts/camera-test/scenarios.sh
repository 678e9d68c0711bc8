#!/bin/bash
# The camera test's part inside the guest (started by guest-init.sh): loads vivid and
# puts vqrecord through what a user's camera does to it. Only what needs the camera
# happens here, since every program start costs seconds under emulation; verify.sh
# judges the results on the host afterwards. For each scenario NAME it leaves in $OUT:
#   NAME/*.vqx   the recordings        NAME.rc     vqrecord's exit status (124: hung)
#   NAME.stderr  vqrecord's stderr     NAME.wall   the seconds vqrecord ran
#   NAME.args    vqrecord's options    NAME.event  when vivid was made to fail, if it was
# and driver.txt, controls.txt (v4l2-ctl -D, -L), list.txt (vqrecord --camera list),
# button.log (record_button_probe's account).
# Nothing here may count on how fast the guest runs, which is slow under emulation and
# slower still when the host's cores are busy (v4l2-ctl or vqrecord may take many
# seconds to start): a step that depends on what vqrecord did waits for it to have
# happened, within a generous limit, never for a fixed time.
# Needs BUILD (the build tree), KERNEL (the unpacked kernel package) and OUT.
set -u
shopt -s nullglob

vqrecord=$BUILD/recorder/vqrecord
device=/dev/video0

# One webcam-like capture node and nothing else. vivid's webcam offers 320x180,
# 640x360, 640x480, 1280x720 and larger: not the recorder's default 320x240.
modprobe -d "$KERNEL" vivid n_devs=1 node_types=0x1 num_inputs=1 input_types=0
v4l2-ctl -d "$device" -D >"$OUT/driver.txt" 2>&1
v4l2-ctl -d "$device" -L >"$OUT/controls.txt" 2>&1

control() { v4l2-ctl -d "$device" -c "$1"; }
# menu_index CONTROL ITEM: the number of the menu item called ITEM.
menu_index() {
  awk -v control="$1" -v item="$2" '
    $1 == control { inside = 1; next }
    inside && /^[[:space:]]+[0-9]+: / {
      line = $0
      sub(/^[[:space:]]+/, "", line)
      number = line
      sub(/:.*/, "", number)
      sub(/^[0-9]+: /, "", line)
      if (line == item) { print number; exit }
      next
    }
    { inside = 0 }' "$OUT/controls.txt"
}
# An 8 x 8 grid of the eight colour bars' colours, each row one further along than the
# row above: verify.sh tells from one picture whether it is upright, unmirrored and in
# the right colours. No text over it.
control test_pattern="$(menu_index test_pattern "100% Color Squares")"
control osd_text_mode="$(menu_index osd_text_mode None)"

seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
# record NAME SECONDS ARGS...: vqrecord --record SECONDS ARGS into $OUT/NAME.
record() {
  local name=$1 seconds=$2 start=$EPOCHREALTIME
  shift 2
  mkdir -p "$OUT/$name"
  echo "--record $seconds${*:+ $*}" >"$OUT/$name.args"
  timeout 90 "$vqrecord" --camera "$device" --record "$seconds" --folder "$OUT/$name" "$@" \
    2>"$OUT/$name.stderr"
  echo $? >"$OUT/$name.rc"
  seconds_since "$start" >"$OUT/$name.wall"
}
# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; false if it has not
# after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# pictured NAME N: at least N recordings in $OUT/NAME hold a picture (more than their
# 1024-byte header; the encoder holds a dozen pictures back before the first comes out).
pictured() {
  local file n=0
  for file in "$OUT/$1"/*.vqx; do
    (($(stat -c %s "$file") > 1024)) && n=$((n + 1))
  done
  ((n >= $2))
}
# recording NAME N PID: N recordings in $OUT/NAME hold pictures, or vqrecord (PID)
# has ended and no more will come.
recording() { pictured "$1" "$2" || ! kill -0 "$3" 2>/dev/null; }
# lose NAME CONTROL=VALUE: records into $OUT/NAME; sets the control once the first
# recording holds pictures (how long that took v4l2-ctl goes to $OUT/NAME.event), and
# once a second recording holds pictures too, ends vqrecord with SIGTERM, as its exit
# button would. --record makes the exit status own up to the gap, and ends a recorder
# whose camera never comes back; verify.sh then finds one recording only.
lose() {
  local name=$1 start=$EPOCHREALTIME asked
  mkdir -p "$OUT/$name"
  echo "--record 120, ended by SIGTERM once recording again" >"$OUT/$name.args"
  timeout 180 "$vqrecord" --camera "$device" --record 120 --folder "$OUT/$name" \
    2>"$OUT/$name.stderr" &
  local recorder=$!
  if wait_for 150 recording "$name" 1 "$recorder" && pictured "$name" 1; then
    asked=$EPOCHREALTIME
    control "$2"
    echo "$2 (v4l2-ctl took $(seconds_since "$asked") s)" >"$OUT/$name.event"
    wait_for 150 recording "$name" 2 "$recorder"
  fi
  # timeout hands the signal on to vqrecord; nothing to do if it has ended.
  kill -TERM "$recorder" 2>/dev/null
  wait "$recorder"
  echo $? >"$OUT/$name.rc"
  seconds_since "$start" >"$OUT/$name.wall"
}

# The link udev would make for vivid; the guest runs no udev.
mkdir -p /dev/v4l/by-path
ln -s ../../video0 /dev/v4l/by-path/platform-vivid.0-video-index0
start=$EPOCHREALTIME
timeout 60 "$vqrecord" --camera list >"$OUT/list.txt" 2>"$OUT/list.stderr"
echo $? >"$OUT/list.rc"
seconds_since "$start" >"$OUT/list.wall"

for size in 640x480 320x240; do
  record "$size" 3 --size "$size"
done
# The large sizes, which vivid gives in YUYV only, and slowly: two seconds each.
for size in 1280x720 1920x1080; do
  record "$size" 2 --size "$size"
done

# A camera another program streams from cannot be had; once that program has let go,
# pressing record again in the dialog records (record_button_probe.cpp).
# v4l2-ctl marks each frame it takes with a "<": the camera is taken from the first.
v4l2-ctl -d "$device" --stream-mmap >"$OUT/busy.stream" 2>&1 &
busy=$!
wait_for 60 grep -q '<' "$OUT/busy.stream"
record busy 2
mkdir -p "$OUT/button"
start=$EPOCHREALTIME
timeout 90 "$BUILD/tests/recorder/record_button_probe" "$device" "$OUT/button" /run/go \
  >"$OUT/button.log" 2>"$OUT/button.stderr" &
probe=$!
# first_said PID: the probe (PID) has told of its first connection, or has ended.
first_said() {
  grep -q '^first connection failed' "$OUT/button.log" || ! kill -0 "$1" 2>/dev/null
}
wait_for 90 first_said "$probe"
kill "$busy"
wait "$busy"
touch /run/go
wait "$probe"
echo $? >"$OUT/button.rc"
seconds_since "$start" >"$OUT/button.wall"

# The camera goes away during a recording and comes back: vivid brings its node back
# once every handle on it is closed; after a fatal streaming error a new handle is
# enough. The recorder takes a second to give the camera up, drains the encoder and
# looks for the camera every two seconds, each of which takes what it takes here: the
# recording lasts until the second file has pictures, not a fixed time.
for loss in disconnect inject_fatal_streaming_error; do
  lose "$loss" "$loss=1"
done
