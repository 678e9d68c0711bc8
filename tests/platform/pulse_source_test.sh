#!/usr/bin/env bash
# PulseAudio's microphone against a private server with a null sink: its monitor is
# listed by vqrecord --sound list, a beep played into the sink is found in the
# monitor's blocks at the moment the server plays it, and a monitor whose sink is
# unloaded, or whose server is killed, is gone. Skipped (77) where pulseaudio cannot
# start.
# usage: pulse_source_test.sh SOURCE_DIR PROBE VQRECORD
set -euo pipefail
src=$1 probe=$2 vqrecord=$3
source "$src/tests/support/pulse_session.sh"

# The monitor, by name and description, one a line.
listed=$("$vqrecord" --sound list) || fail "--sound list exited $?"
grep -qxF "$(printf 'test.monitor\tMonitor of Null Output')" <<<"$listed" ||
  fail "--sound list does not name the monitor: $listed"

for source in test.monitor default; do
  "$probe" beep "$source" test || fail "the beep from $source"
done

# Waits (at most 20 s) until the probe's output in $1 has a line matching $2.
wait_for_line() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A fault probe on the monitor, then $1 done to the server once blocks flow: the
# probe must end saying the source is gone.
expect_gone() {
  local what=$1 out=$work/fault.out
  : >"$out"
  "$probe" fault test.monitor >"$out" 2>&1 &
  local pid=$!
  if wait_for_line "$out" '^delivering'; then
    eval "$what"
    wait "$pid" || fail "$what: the probe exited $?: $(cat "$out")"
    grep -q '^gone:' "$out" || fail "$what: not gone: $(cat "$out")"
  else
    kill "$pid" 2>/dev/null || true
    fail "$what: no blocks: $(cat "$out")"
  fi
}
expect_gone 'pactl unload-module module-null-sink'

server stop "$work"
start=$(server start "$work") || exit $?
eval "$start"
expect_gone 'server stop "$work"'

# No server at all: one line, exit 1.
set +e
"$vqrecord" --sound list >"$work/out" 2>"$work/err"
status=$?
set -e
[[ $status == 1 && ! -s $work/out && $(wc -l <"$work/err") == 1 ]] ||
  fail "--sound list without a server: status $status, $(cat "$work/err")"

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
exit $((failures > 0))
