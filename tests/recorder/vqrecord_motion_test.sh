#!/usr/bin/env bash
# vqrecord --motion as a whole, without a window, on the test camera's motion scene:
# movement 3 s after connection gives one recording that begins about a second
# after the start (2 s before the movement) and ends 2 s after it stopped; a scene
# that never moves within the run gives none, and no failure.
# usage: vqrecord_motion_test.sh VQRECORD VQX
set -euo pipefail
vqrecord=$1
vqx=$2

source "$(dirname "${BASH_SOURCE[0]}")/private_home.sh"

field() { "$vqx" info "$1" | sed -n "s/^$2: //p"; }

echo "== movement at 3 s, --before 2 --after 2, --record 12"
started=$(date +%s)
"$vqrecord" --camera test:motion=3 --motion --before 2 --after 2 --record 12 --no-window \
    --folder "$work/a" >"$work/a.out" 2>"$work/a.err" || fail "exit status $?: $(cat "$work/a.err")"
files=("$work"/a/*.vqx)
[[ ${#files[@]} -eq 1 && -f ${files[0]} ]] || fail "expected one recording: ${files[*]}"
file=${files[0]}
"$vqx" check "$file" >&2 || fail "vqx check rejects $file"
[[ $(cat "$work/a.out") == "$file" ]] || fail "standard output '$(cat "$work/a.out")' does not name $file"
"$vqx" info "$file"
first=$(date -d "$(field "$file" first_time)" +%s)
duration=$(field "$file" duration_ms)
# The movement comes 3 s after the camera connects, itself a moment after the start;
# the queue holds at least 2 s before it. Whole seconds: from 0 to 3 after the start.
((first >= started && first <= started + 3)) || fail "first picture at $first, started $started"
# 2 s or more before, 3 s of movement, 2 s after: 7 s, a little more on a loaded machine.
((duration >= 6800 && duration <= 9500)) || fail "duration $duration ms"
grep -q "等待移动" "$work/a.err" || fail "no waiting said: $(cat "$work/a.err")"
grep -q "检测到移动" "$work/a.err" || fail "no recording said: $(cat "$work/a.err")"

echo "== no movement within the run"
"$vqrecord" --camera test:motion=60 --motion --record 3 --no-window --folder "$work/b" \
    >"$work/b.out" 2>"$work/b.err" || fail "exit status $?: $(cat "$work/b.err")"
[[ -z $(ls "$work/b") && ! -s $work/b.out ]] || fail "a still scene was recorded: $(ls "$work/b")"

echo "== options"
for bad in "--before 3" "--motion 0" "--motion 101" "--motion --after -1" "--motion --before 3601"; do
    status=0
    # shellcheck disable=SC2086
    "$vqrecord" --camera test --no-window $bad 2>/dev/null || status=$?
    ((status == 2)) || fail "$bad: exit status $status, not 2"
done
help=$("$vqrecord" --help)
[[ $help == *"--motion [SENSITIVITY]"* ]] || fail "--help says nothing of --motion"
echo "all good"
