#!/usr/bin/env bash
# vqrecord --sound against a private PulseAudio server whose null sink's monitor is the
# microphone: a tone played into the sink while the test camera records is found,
# decoded, in the recording's sound; the records carry AMR-NB that vqx and FFmpeg read.
# Skipped (77) where pulseaudio cannot start.
# usage: vqrecord_sound_test.sh SOURCE_DIR VQRECORD VQX
set -euo pipefail
src=$1 vqrecord=$2 vqx=$3
source "$src/tests/support/pulse_session.sh"
export QT_QPA_PLATFORM=offscreen LC_ALL=C

# One second of a 1 kHz tone at half scale, 8 kHz mono.
python3 -c '
import math, struct, sys
sys.stdout.buffer.write(b"".join(
    struct.pack("<h", int(16384 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(8000)))
' >"$work/tone.raw"

mkdir "$work/rec"
"$vqrecord" --camera test --sound test.monitor --record 8 --no-window --folder "$work/rec" \
  >"$work/out" 2>"$work/err" &
pid=$!
# The file is made with the camera's first picture (at most 20 s): the tone goes in then.
for _ in $(seq 200); do
  compgen -G "$work/rec/*.vqx" >/dev/null && break
  sleep 0.1
done
pacat --raw --rate 8000 --channels 1 --format s16le -d test "$work/tone.raw" ||
  fail "pacat exited $?"
kill -0 "$pid" 2>/dev/null || fail "the recording ended before the tone was played"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || fail "vqrecord exited $status: $(cat "$work/err")"
[[ ! -s $work/err ]] || fail "standard error: $(cat "$work/err")"
file=$(cat "$work/out")
[[ -f $file ]] || fail "no recording named: $file"

"$vqx" check "$file" >/dev/null || fail "vqx check: $("$vqx" check "$file" 2>&1)"
info=$("$vqx" info "$file")
field() { sed -n "s/^$1: //p" <<<"$info"; }
frames=$(field audio_frames) ms=$(field duration_ms)
# The sound spans the pictures, to a frame.
((frames > 0 && ${frames} * 20 >= ms - 20 && ${frames} * 20 <= ms + 20)) ||
  fail "audio frames $frames for ${ms} ms of pictures"

"$vqx" export "$file" "$work/out.mkv" >/dev/null 2>&1 || fail "vqx export"
codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate \
  -of csv=p=0 "$work/out.mkv")
[[ $codec == amr_nb,8000 ]] || fail "ffprobe finds the sound as: $codec"

# The tone, decoded by FFmpeg from the export and by the player (vqx play): loud 1 kHz
# for about a second, and quiet elsewhere.
ffmpeg -v error -i "$work/out.mkv" -map 0:a -f s16le -ac 1 -ar 8000 "$work/export.raw" ||
  fail "ffmpeg decoding"
"$vqx" play "$file" --fast --audio "file:$work/play.wav" >/dev/null || fail "vqx play"
tail -c +45 "$work/play.wav" >"$work/play.raw"
for heard in export play; do
  found=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
pcm = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
windows = [pcm[i:i + 800] for i in range(0, len(pcm) - 799, 800)]
loud = sum(1 for w in windows if max(abs(s) for s in w) > 8000)
at = [i for i, s in enumerate(pcm) if abs(s) > 8000] or [0, 1]
span = pcm[at[0]:at[-1]]
crossings = sum(1 for a, b in zip(span, span[1:]) if a < 0 <= b)
print(loud, round(crossings * 8000 / max(len(span), 1)), len(windows))
' "$work/$heard.raw")
  read -r loud hz windows <<<"$found"
  ((loud >= 8 && loud <= 12)) || fail "$heard: the tone is loud in $loud of $windows tenths of a second"
  ((hz >= 950 && hz <= 1050)) || fail "$heard: the tone is at $hz Hz"
done

echo "$((failures == 0 ? 1 : 0)) passed, $((failures > 0 ? 1 : 0)) failed"
exit $((failures > 0))
