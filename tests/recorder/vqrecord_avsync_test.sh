#!/usr/bin/env bash
# Sound against pictures through a real sound server: a private PulseAudio server
# whose null sink hears a beep at each whole second of the monotonic clock
# (second_beeps), as the test camera "test:flash" lights up.
#   microphone: the monitor's beeps, as the microphone stamps them, against the
#               whole seconds they were played at;
#   recording:  vqrecord --camera test:flash --sound test.monitor for 30 s, then
#               vqx avsync on the recording. Skipped (77) while vqrecord does not
#               record sound (its --help names no --sound [NAME]).
# Every offset within -60/+90 ms, their median within 30 ms: wide enough for a loaded
# machine, narrow enough for sound placed by its arrival rather than its capture
# (70 to 80 ms late). How close they come to EBU R37's -40/+60 ms is a bench figure
# (make bench, the avsync rows). Skipped (77) where pulseaudio cannot start.
# usage: vqrecord_avsync_test.sh microphone|recording SOURCE_DIR SECOND_BEEPS BEEP_PROBE VQRECORD VQX
set -uo pipefail
mode=$1 src=$2 beeps=$3 probe=$4 vqrecord=$5 vqx=$6
# Read whole first: grep -q would end the pipe early, and pipefail count that.
if [[ $mode == recording ]] && ! grep -qE -- '--sound \[?NAME' <<<"$("$vqrecord" --help)"; then
  echo "vqrecord does not record sound yet"
  exit 77
fi
work=$(mktemp -d)
server() { bash "$src/tests/support/pulse_server.sh" "$@"; }
beeper=
finish() {
  [[ -n $beeper ]] && kill "$beeper" 2>/dev/null && wait "$beeper" 2>/dev/null
  server stop "$work"
  rm -rf "$work"
}
trap finish EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
eval "$(server start "$work" || echo "exit $?")"

# Beeps for $1 seconds, in the background; returns once the first is on its way
# (at most 20 s).
start_beeps() {
  "$beeps" test "$1" >"$work/beeps.out" 2>&1 &
  beeper=$!
  for _ in $(seq 200); do
    grep -q '^playing' "$work/beeps.out" && return 0
    kill -0 "$beeper" 2>/dev/null || break
    sleep 0.1
  done
  fail "second_beeps: $(cat "$work/beeps.out")"
  return 1
}

# The offsets in ms, one a line on standard input, against the bounds.
judge() {
  awk -v what="$1" '
    { o[n++] = $1 + 0; if ($1 < -60 || $1 > 90) { printf "FAIL: %s: offset %s ms\n", what, $1; bad++ } }
    END {
      if (n < 20) { printf "FAIL: %s: %d offsets\n", what, n; exit 1 }
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (o[j] < o[i]) { t = o[i]; o[i] = o[j]; o[j] = t }
      median = n % 2 ? o[(n - 1) / 2] : (o[n / 2 - 1] + o[n / 2]) / 2
      printf "%s: %d offsets from %.1f to %.1f ms, median %.1f ms\n", what, n, o[0], o[n - 1], median
      if (median < -30 || median > 30) { printf "FAIL: %s: median %.1f ms\n", what, median; bad++ }
      exit bad > 0
    }' >&2 || failures=$((failures + 1))
}

case $mode in
microphone)
  start_beeps 40 && {
    "$probe" test.monitor 30 >"$work/onsets" || fail "the probe exited $?"
    judge "microphone" <"$work/onsets"
  }
  ;;
recording)
  start_beeps 45 && {
    "$vqrecord" --camera test:flash --sound test.monitor --record 30 --no-window \
      --folder "$work/rec" >"$work/rec.out" 2>"$work/rec.err" || fail "vqrecord exited $?: $(cat "$work/rec.err")"
    file=$(ls "$work"/rec/*.vqx 2>/dev/null | head -1)
    if [[ -z $file ]]; then
      fail "no recording"
    elif "$vqx" avsync "$file" >"$work/avsync.out" 2>&1; then
      sed -n 's/^flash at [0-9.]* s: \([-+0-9.]*\) ms$/\1/p' "$work/avsync.out" | judge "recording"
      tail -4 "$work/avsync.out" >&2
    else
      fail "vqx avsync: $(cat "$work/avsync.out")"
    fi
  }
  ;;
*)
  echo "usage: vqrecord_avsync_test.sh microphone|recording ..." >&2
  exit 2
  ;;
esac

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
exit $((failures > 0))
