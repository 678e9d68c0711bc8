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
# later NAME DELAY CONTROL=VALUE: in the background, sets the control DELAY seconds
# after the first recording in $OUT/NAME appears; says in $OUT/NAME.event how long after
# that it was set (starting v4l2-ctl takes a while here).
later() {
  (
    for ((i = 0; i < 1200; ++i)); do
      recordings=("$OUT/$1"/*.vqx)
      ((${#recordings[@]} == 0)) || break
      sleep 0.05
    done
    local appeared=$EPOCHREALTIME
    sleep "$2"
    control "$3"
    echo "$3 $(seconds_since "$appeared") s into the recording" >"$OUT/$1.event"
  ) &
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

# A camera another program streams from cannot be had; once that program has let go,
# pressing record again in the dialog records (record_button_probe.cpp).
v4l2-ctl -d "$device" --stream-mmap >/dev/null 2>&1 &
busy=$!
sleep 2
record busy 2
mkdir -p "$OUT/button"
start=$EPOCHREALTIME
timeout 90 "$BUILD/tests/recorder/record_button_probe" "$device" "$OUT/button" /run/go \
  >"$OUT/button.log" 2>"$OUT/button.stderr" &
probe=$!
for ((i = 0; i < 1200; ++i)); do
  grep -q '^first connection failed' "$OUT/button.log" && break
  kill -0 "$probe" 2>/dev/null || break
  sleep 0.05
done
kill "$busy"
wait "$busy"
touch /run/go
wait "$probe"
echo $? >"$OUT/button.rc"
seconds_since "$start" >"$OUT/button.wall"

# The camera goes away a few seconds into a recording and comes back: vivid brings its
# node back once every handle on it is closed; after a fatal streaming error a new
# handle is enough. The recorder takes a second to give the camera up, drains the
# encoder and looks for the camera every two seconds, and here everything is slow:
# 16 seconds leave room for the second file.
for loss in disconnect inject_fatal_streaming_error; do
  later "$loss" 1 "$loss=1"
  record "$loss" 16
  wait
done
