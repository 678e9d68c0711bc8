#!/usr/bin/env bash
# vqrecord as a whole on the test camera: an unattended recording, and one ended by
# SIGTERM, each must leave exactly one complete recording of the right length.
# usage: vqrecord_e2e_test.sh VQRECORD VQX
set -euo pipefail
vqrecord=$1
vqx=$2

source "$(dirname "${BASH_SOURCE[0]}")/private_home.sh"

# The one recording in $1, checked: valid to its end, every picture decodes.
only_recording() {
    local files=("$1"/*.vqx)
    [[ ${#files[@]} -eq 1 && -f ${files[0]} ]] || fail "expected one recording in $1: ${files[*]}"
    "$vqx" check "${files[0]}" >&2 || fail "vqx check rejects ${files[0]}"
    echo "${files[0]}"
}

field() { "$vqx" info "$1" | sed -n "s/^$2: //p"; }

# duration_ms of $1 must lie in [$2, $3]. The duration runs from the first to the last
# picture's tick; the time of --record runs from the camera's connection, and on a loaded
# machine the first picture comes a few hundred milliseconds after it, so $2 leaves room
# for that (that every picture shown reaches the file, held-back ones included, the
# capture thread's test checks exactly). $3 is the time the recorder ran, which a loaded
# machine stretches.
expect_length() {
    local file=$1 low=$2 high=$3 duration records
    duration=$(field "$file" duration_ms)
    records=$(field "$file" records)
    echo "$file: ${duration} ms, $records records, end $(field "$file" end)"
    [[ $(field "$file" end) == eof ]] || fail "recording does not end cleanly"
    [[ $(field "$file" width)x$(field "$file" height) == 320x240 ]] || fail "wrong size"
    ((duration >= low && duration <= high)) || fail "duration $duration ms not in [$low, $high]"
    # The test camera gives about 18 a second; the rate itself is a bench figure, and
    # under the sanitizers with a second test beside it the machine keeps only 12. This
    # floor catches a recorder that drops most of its pictures.
    ((records * 1000 >= duration * 8)) || fail "$records records for $duration ms"
}

# vqrecord's standard output, which must name the one recording in $2, and only it.
expect_named() {
    [[ $(cat "$1") == "$2" ]] || fail "standard output '$(cat "$1")' does not name $2"
}

# Milliseconds since $1, a value of $EPOCHREALTIME.
ms_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

echo "== --record 3"
started=$EPOCHREALTIME
"$vqrecord" --camera test --record 3 --folder "$work/a" >"$work/a.out" || fail "exit status $?"
ran=$(ms_since "$started")
recording=$(only_recording "$work/a")
expect_length "$recording" 2000 "$ran"
expect_named "$work/a.out" "$recording"

echo "== SIGTERM ends like the exit button"
"$vqrecord" --camera test --record 60 --folder "$work/b" >"$work/b.out" &
pid=$!
started=$EPOCHREALTIME
for _ in $(seq 400); do
    compgen -G "$work/b/*.vqx" >/dev/null && break
    sleep 0.05
done
sleep 2
kill -TERM "$pid"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "still running 5 s after SIGTERM"; }
wait "$pid" || fail "exit status $? after SIGTERM"
ran=$(ms_since "$started")
recording=$(only_recording "$work/b")
expect_length "$recording" 1700 "$ran"
expect_named "$work/b.out" "$recording"

# The large sizes from the test camera's JPEG pictures (two in forty damaged, dropped).
for size in 1280x720 1920x1080; do
    echo "== --camera test:mjpeg --size $size: the header and the stream at that size"
    "$vqrecord" --camera test:mjpeg --size "$size" --record 2 --folder "$work/$size" \
        >"$work/$size.out" || fail "exit status $? at $size"
    recording=$(only_recording "$work/$size")
    [[ $(field "$recording" width)x$(field "$recording" height) == "$size" ]] ||
        fail "header of $recording: $("$vqx" info "$recording")"
    "$vqx" units "$recording" "$work/$size.h264" || fail "units"
    probed=$(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=width,height,nb_read_frames -of csv=p=0 -f h264 "$work/$size.h264")
    [[ $probed == "${size/x/,},$(field "$recording" records)" ]] || fail "ffprobe says $probed"
done
for bad in 1281x720 1920x1082 2560x1440 0x0 640x480x2 x480; do
    if "$vqrecord" --camera test --size "$bad" --record 1 --folder "$work/e" 2>/dev/null; then
        fail "--size $bad was taken"
    fi
done

echo "== no camera: exit status 1"
if "$vqrecord" --camera /dev/vq-no-such-camera --record 1 --folder "$work/c" 2>"$work/err"; then
    fail "recording without a camera succeeded"
fi
# One line: why, and what to try instead.
[[ $(wc -l <"$work/err") -eq 1 ]] || fail "not one line on standard error: $(cat "$work/err")"
grep -q "连接摄像头失败" "$work/err" || fail "no reason given: $(cat "$work/err")"
grep -q -- "--camera list" "$work/err" && grep -q -- "--camera test" "$work/err" ||
    fail "no hint of --camera list and --camera test: $(cat "$work/err")"
[[ -z $(ls -A "$work/c") ]] || fail "a recording without a camera"
LANG=de_DE.UTF-8 "$vqrecord" --camera /dev/vq-no-such-camera --record 1 --folder "$work/c" \
  2>"$work/err" && fail "recording without a camera succeeded"
grep -q "^vqrecord: Could not connect to the camera! (" "$work/err" ||
  fail "no reason in the user's language: $(cat "$work/err")"

echo "== the home folder stayed clean"
[[ -z $(find "$HOME" -name '*.vqx') ]] || fail "a recording in the home folder"
echo ok
