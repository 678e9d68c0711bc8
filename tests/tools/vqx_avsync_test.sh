#!/usr/bin/env bash
# vqx avsync on recordings whose sound was placed a known distance from the
# flashes: each offset, the median and the drift within a few ms; a recording
# without sound, or without a flash, refused with one line and status 1.
# AMR-NB coding moves a beep's onset 5 to 10 ms later (the codec's 5 ms look-ahead,
# and the onset coded from the start of the next 5 ms subframe): the expected
# offsets carry 7.5 ms for it.
# usage: vqx_avsync_test.sh VQX AVSYNC_FIXTURE
set -uo pipefail
vqx=$1
fixture=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each "flash at T s: O ms" line against OFFSET + PPM x (T - first T) + 7.5, to
# within 5 ms; the median and the drift an hour likewise.
check() {
    local name=$1 offset=$2 ppm=$3 out=$dir/$1.txt
    "$fixture" "$dir/$name.vqx" 300 "$offset" "$ppm" 2>/dev/null || { fail "$name: fixture"; return; }
    "$vqx" avsync "$dir/$name.vqx" >"$out" 2>"$dir/$name.err" || { fail "$name: exit $?"; cat "$dir/$name.err"; return; }
    awk -v offset="$offset" -v ppm="$ppm" -v name="$name" '
        function abs(v) { return v < 0 ? -v : v }
        /^flash at / {
            t = $3 + 0; o = $5 + 0
            if (!n++) first = t
            e = offset + ppm * (t - first) / 1000 + 7.5
            if (abs(o - e) > 5) { printf "FAIL: %s: %s s: %.1f ms, expected %.1f\n", name, t, o, e; bad++ }
            last = t
        }
        /^median: / { median = $2 + 0 }
        /^drift: / { drift = $2 + 0 }
        END {
            if (n < 295) { printf "FAIL: %s: %d pairs\n", name, n; bad++ }
            e = offset + ppm * (last - first) / 2000 + 7.5
            if (abs(median - e) > 5) { printf "FAIL: %s: median %.1f, expected %.1f\n", name, median, e; bad++ }
            if (abs(drift - ppm * 3.6) > 8) { printf "FAIL: %s: drift %d ms an hour, expected %d\n", name, drift, ppm * 3.6; bad++ }
            exit bad > 0
        }' "$out" || failures=$((failures + 1))
    grep -q '^flash timing: at the clock.s whole seconds' "$out" || fail "$name: flash timing: $(tail -1 "$out")"
}

check late 35 300
check early -20 -300

# Refused with one line, status 1.
refused() {
    local name=$1 line=$2
    "$vqx" avsync "$dir/$name.vqx" >"$dir/$name.out" 2>"$dir/$name.err"
    local code=$?
    [ "$code" = 1 ] || fail "$name: exit $code"
    [ "$(cat "$dir/$name.err")" = "$line" ] || fail "$name: said '$(cat "$dir/$name.err")'"
    [ ! -s "$dir/$name.out" ] || fail "$name: printed $(head -1 "$dir/$name.out")"
}
"$fixture" "$dir/silent.vqx" 5 0 0 silent 2>/dev/null || fail "silent: fixture"
refused silent "vqx avsync: $dir/silent.vqx: no sound to measure"
"$vqx" synth "$dir/tone.vqx" --seconds 4 --codec h263 --audio tone >/dev/null 2>&1 || fail "tone: synth"
refused tone "vqx avsync: $dir/tone.vqx: no flash found in the pictures"

"$vqx" avsync --help | grep -q '^usage: vqx avsync FILE' || fail "help"
"$vqx" avsync >/dev/null 2>&1; [ $? = 2 ] || fail "no FILE: not a usage error"

[ "$failures" = 0 ] && echo "vqx avsync: all passed"
exit $((failures > 0))
