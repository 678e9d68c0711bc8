#!/usr/bin/env bash
# vqrecord without a display, as a service runs it: --record and --no-window record
# without a window, the window alone is refused with status 2, SIGTERM closes the file
# whole, and after SIGKILL the killed file plays to its last whole record and a new
# run starts a new file. Then an X server that refuses us, and one that accepts.
# usage: vqrecord_windowless_test.sh VQRECORD VQX
set -euo pipefail
vqrecord=$1
vqx=$2

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No display of any kind, and Qt left to choose its platform.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
export LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE=

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

field() { "$vqx" info "$1" | sed -n "s/^$2: //p"; }

# Polls until "$@" succeeds: up to 20 s, however busy the machine.
wait_for() {
    for _ in $(seq 1000); do
        "$@" && return 0
        sleep 0.02
    done
    return 1
}
has_recording() { compgen -G "$1/*.vqx" >/dev/null; }
count_recordings() { [[ $(find "$1" -name '*.vqx' | wc -l) -ge $2 ]]; }
# The newest recording in $1 holds at least $2 whole records.
holds_records() {
    local newest
    newest=$(ls -t "$1"/*.vqx 2>/dev/null | head -1)
    [[ -n $newest ]] && (($(field "$newest" records) >= $2))
}
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

# The one recording in $1, valid to its end and every picture decoding.
only_recording() {
    local files=("$1"/*.vqx)
    [[ ${#files[@]} -eq 1 && -f ${files[0]} ]] || fail "expected one recording in $1: ${files[*]}"
    "$vqx" check "${files[0]}" >&2 || fail "vqx check rejects ${files[0]}"
    echo "${files[0]}"
}

echo "== --record without a display records without a window"
status=0
"$vqrecord" --camera test --record 2 --folder "$work/a" >"$work/a.out" 2>"$work/a.err" || status=$?
((status == 0)) || fail "exit status $status: $(cat "$work/a.err")"
recording=$(only_recording "$work/a")
[[ $(cat "$work/a.out") == "$recording" ]] || fail "standard output: $(cat "$work/a.out")"
[[ ! -s $work/a.err ]] || fail "standard error: $(cat "$work/a.err")"
[[ $(field "$recording" end) == eof ]] || fail "$recording does not end cleanly"

echo "== the window alone needs a display: one line, status 2"
status=0
"$vqrecord" --camera test --folder "$work/b" >"$work/b.out" 2>"$work/b.err" || status=$?
((status == 2)) || fail "exit status $status: $(cat "$work/b.err")"
[[ $(wc -l <"$work/b.err") -eq 1 ]] || fail "not one line: $(cat "$work/b.err")"
grep -q "needs a display" "$work/b.err" || fail "no reason: $(cat "$work/b.err")"
grep -q -- "--no-window" "$work/b.err" || fail "no hint of --no-window: $(cat "$work/b.err")"
[[ ! -e $work/b ]] || [[ -z $(ls -A "$work/b") ]] || fail "a recording from the refused window"

echo "== --no-window until SIGTERM: the file whole, status 0"
"$vqrecord" --camera test --no-window --folder "$work/c" >"$work/c.out" 2>"$work/c.err" &
pid=$!
pids+=("$pid")
wait_for has_recording "$work/c" || fail "no recording appeared"
wait_for holds_records "$work/c" 5 || fail "the recording does not grow"
kill -TERM "$pid"
wait_for ended "$pid" || fail "still running 20 s after SIGTERM"
status=0
wait "$pid" || status=$?
((status == 0)) || fail "exit status $status after SIGTERM: $(cat "$work/c.err")"
recording=$(only_recording "$work/c")
[[ $(field "$recording" end) == eof ]] || fail "$recording does not end cleanly"
[[ $(cat "$work/c.out") == "$recording" ]] || fail "standard output: $(cat "$work/c.out")"
[[ ! -s $work/c.err ]] || fail "standard error: $(cat "$work/c.err")"

echo "== SIGKILL, then a restart: the killed file plays to its last whole record"
"$vqrecord" --camera test --no-window --folder "$work/d" >/dev/null 2>"$work/d.err" &
pid=$!
pids+=("$pid")
wait_for has_recording "$work/d" || fail "no recording appeared"
wait_for holds_records "$work/d" 3 || fail "the recording does not grow"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
killed=$(ls "$work/d"/*.vqx)
end=$(field "$killed" end)
[[ $end == eof || $end == truncated@* ]] || fail "the killed file ends with $end"
records=$(field "$killed" records)
drawn=$("$vqx" play "$killed" --fast --audio none 2>/dev/null | sed -n 's/^drawn: //p')
[[ $drawn == "$records" ]] || fail "$records records in the killed file, $drawn drawn"
"$vqrecord" --camera test --no-window --folder "$work/d" >"$work/d.out" 2>"$work/d.err" &
pid=$!
pids+=("$pid")
wait_for count_recordings "$work/d" 2 || fail "the restart made no new file"
kill -TERM "$pid"
wait_for ended "$pid" || fail "still running 20 s after SIGTERM"
status=0
wait "$pid" || status=$?
((status == 0)) || fail "exit status $status after the restart's SIGTERM"
[[ -f $killed && $(field "$killed" records) == "$records" ]] || fail "the restart touched $killed"
new=$(cat "$work/d.out")
[[ $new != "$killed" && -f $new ]] || fail "the restart named '$new'"
"$vqx" check "$new" >&2 || fail "vqx check rejects $new"
echo "killed file: $records records, ends $end; new file $(basename "$new")"

if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "== X servers: skipped (Xvfb or xdotool missing)"
    echo ok
    exit 0
fi

# Starts Xvfb with extra arguments; sets display.
start_xvfb() {
    local out=$work/display.$RANDOM
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp "$@" 3>"$out" 2>>"$work/xvfb.log" &
    pids+=($!)
    wait_for test -s "$out" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    display=:$(cat "$out")
}

echo "== an X server that refuses us counts as no display"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -f "$work/server.auth" add :0 . "$cookie" 2>/dev/null
start_xvfb -auth "$work/server.auth"
status=0
DISPLAY=$display XAUTHORITY=$work/no-cookie "$vqrecord" --camera test --record 1 \
    --folder "$work/e" >/dev/null 2>"$work/e.err" || status=$?
((status == 0)) || fail "exit status $status beside a refusing X server: $(cat "$work/e.err")"
only_recording "$work/e" >/dev/null
status=0
DISPLAY=$display XAUTHORITY=$work/no-cookie "$vqrecord" --camera test 2>"$work/f.err" || status=$?
((status == 2)) || fail "the window beside a refusing X server: status $status"

echo "== an X server that accepts us shows the window"
start_xvfb
DISPLAY=$display "$vqrecord" --camera test --folder "$work/g" 2>"$work/g.err" &
pid=$!
pids+=("$pid")
shown() { DISPLAY=$display xdotool search --name '^Quorvel$' >/dev/null 2>&1 || ended "$pid"; }
wait_for shown || fail "no window within 20 s"
running "$pid" || fail "the window did not stay: $(cat "$work/g.err")"
kill -TERM "$pid"
wait_for ended "$pid" || fail "the window still there 20 s after SIGTERM"
status=0
wait "$pid" || status=$?
((status == 0)) || fail "exit status $status after SIGTERM to the window"
echo ok
