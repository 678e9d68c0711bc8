#!/usr/bin/env bash
# vqx end to end: synth, info, check, units; the units decoded by ffprobe; every
# bad argument or file gives one line and a non-zero exit, never a crash.
# usage: vqx_cli_test.sh VQX NO_CODEC_OPEN_LIBRARY
set -uo pipefail
vqx=$1
no_codec_open=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$vqx" synth "$dir/a.vqx" --seconds 10 || fail "synth"
"$vqx" check "$dir/a.vqx" || fail "check of a fresh recording"
info=$("$vqx" info "$dir/a.vqx")
echo "$info"
field() { sed -n "s/^$1: //p" <<<"$info"; }
records=$(field records)
duration=$(field duration_ms)
((records >= 195 && records <= 205)) || fail "records $records, expected about 200"
((duration >= 9900 && duration <= 10100)) || fail "duration $duration ms, expected 10000 +- 100"
[[ $(field end) == eof ]] || fail "end $(field end)"
[[ $(field codec) == h264 && $(field width) == 640 && $(field height) == 480 ]] || fail "header fields"

"$vqx" units "$dir/a.vqx" "$dir/a.h264" || fail "units"
pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 -f h264 "$dir/a.h264")
[[ $pictures == "$records" ]] || fail "ffprobe decoded $pictures pictures from $records records"

# Sizes beyond 640 x 480: the header and the stream say the size, and every record's
# picture is there (none cut off for want of room in its record).
for size in 1280x720 1920x1080; do
  "$vqx" synth "$dir/$size.vqx" --seconds 1 --size "$size" || fail "synth $size"
  big=$("$vqx" info "$dir/$size.vqx")
  [[ "$(sed -n 's/^width: //p' <<<"$big")x$(sed -n 's/^height: //p' <<<"$big")" == "$size" ]] ||
    fail "header of $size: $big"
  "$vqx" units "$dir/$size.vqx" "$dir/$size.h264" || fail "units $size"
  probed=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=width,height,nb_read_frames -of csv=p=0 -f h264 "$dir/$size.h264")
  [[ $probed == "${size/x/,},21" ]] || fail "ffprobe of $size: $probed"
done

# The engine off screen: every picture drawn, and a picture from the middle.
play=$(QT_QPA_PLATFORM=offscreen "$vqx" play "$dir/a.vqx" --fast --audio none 2>/dev/null)
[[ $(sed -n 's/^drawn: //p' <<<"$play") == "$records" ]] || fail "vqx play drew: $play"
QT_QPA_PLATFORM=offscreen "$vqx" frame "$dir/a.vqx" --at 50 "$dir/mid.bmp" 2>/dev/null || fail "vqx frame"
[[ $(stat -c %s "$dir/mid.bmp" 2>/dev/null) == $((54 + 332 * 3 * 236)) ]] || fail "frame size"
# A decoder that never opens (no codec opens at all): vqx play says so in one line and
# ends, also with a file large enough for the reader to wait for it to take a backlog.
"$vqx" synth "$dir/cif.vqx" --seconds 10 --codec h263 --audio none || fail "synth cif"
sanitizer=$(ldd "$vqx" | awk '/lib[at]san/ { print $3 }')  # its runtime must load first
mkdir -m 700 "$dir/run"
for file in a.vqx cif.vqx; do
  err=$(LD_PRELOAD="${sanitizer:+$sanitizer }$no_codec_open" QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR=$dir/run timeout 60 "$vqx" play "$dir/$file" --fast --audio none 2>&1 >/dev/null)
  rc=$?
  [[ $rc == 1 && $(wc -l <<<"$err") == 1 && $err == *decoder* ]] ||
    fail "vqx play with no decoder on $file: status $rc: $err"
done

# H.263 with AMR-NB sound: checked, counted, and its spoken phrase played into a
# WAV as loud and as long as the phrase itself (less the losses at the end).
"$vqx" synth "$dir/tone.vqx" --seconds 2 --codec h263 --audio tone || fail "synth h263"
"$vqx" check "$dir/tone.vqx" || fail "check h263"
grep -q '^audio_frames: 100$' <("$vqx" info "$dir/tone.vqx") || fail "audio frames"
if command -v sox >/dev/null && command -v espeak-ng >/dev/null; then
  "$vqx" synth "$dir/speech.vqx" --seconds 4 --codec h263 --audio speech || fail "synth speech"
  QT_QPA_PLATFORM=offscreen "$vqx" play "$dir/speech.vqx" --fast --audio "file:$dir/speech.wav" \
    >/dev/null 2>&1 || fail "play speech"
  espeak-ng -w "$dir/phrase.wav" "Recording one. The quick brown fox jumps over the lazy dog."
  sox "$dir/phrase.wav" -r 8000 -c 1 -b 16 "$dir/phrase8k.wav"
  rms() { sox "$1" -n stats 2>&1 | sed -n 's/^RMS lev dB *//p'; }
  len() { sox "$1" -n stats 2>&1 | sed -n 's/^Length s *//p'; }
  echo "speech: played $(len "$dir/speech.wav") s at $(rms "$dir/speech.wav") dB;" \
    "phrase $(len "$dir/phrase8k.wav") s at $(rms "$dir/phrase8k.wav") dB"
  awk -v a="$(rms "$dir/speech.wav")" -v b="$(rms "$dir/phrase8k.wav")" \
    'BEGIN { d = a - b; exit !(d < 1.5 && d > -1.5) }' || fail "speech loudness"
  awk -v a="$(len "$dir/speech.wav")" 'BEGIN { exit !(a >= 3.5 && a <= 4.0) }' || fail "speech length"
fi

# A truncated copy: info names the offset, check refuses it.
size=$(stat -c %s "$dir/a.vqx")
head -c $((size - 10)) "$dir/a.vqx" >"$dir/cut.vqx"
grep -q '^end: truncated@' <("$vqx" info "$dir/cut.vqx") || fail "truncated end not reported"
"$vqx" check "$dir/cut.vqx" 2>/dev/null && fail "check accepted a truncated file"

# One flipped byte in a record header's date: a bad record.
cp "$dir/a.vqx" "$dir/bad.vqx"
printf '\x0d' | dd of="$dir/bad.vqx" bs=1 seek=$((1024 + 10)) conv=notrunc status=none
grep -q '^end: bad-record@1024$' <("$vqx" info "$dir/bad.vqx") || fail "bad record not reported"

# A header that gives another size than the pictures have (width at 1016).
cp "$dir/a.vqx" "$dir/misfit.vqx"
printf '\x40\x01' | dd of="$dir/misfit.vqx" bs=1 seek=1016 conv=notrunc status=none
err=$("$vqx" check "$dir/misfit.vqx" 2>&1) && fail "check accepted a header of the wrong size"
[[ $err == *"is 640x480, the header says 320x480"* ]] || fail "misfit said: $err"

# Errors: one line on stderr, exit 1 or 2, never a signal.
expect_error() {
  local err rc
  err=$("$vqx" "$@" 2>&1 >/dev/null)
  rc=$?
  if ((rc != 1 && rc != 2)); then fail "vqx $* exited $rc"; fi
  [[ $(wc -l <<<"$err") == 1 && -n $err ]] || fail "vqx $* said: $err"
}
: >"$dir/empty.vqx"
head -c 1023 /dev/urandom >"$dir/random.vqx"
expect_error info "$dir/missing.vqx"
expect_error check "$dir"
expect_error check "$dir/empty.vqx"
expect_error info "$dir/random.vqx"
expect_error synth "$dir/x.vqx"
expect_error synth "$dir/x.vqx" --seconds 0
expect_error synth "$dir/x.vqx" --seconds 1 --size 101x100
expect_error synth "$dir/x.vqx" --seconds 1 --size 1922x1080
expect_error synth "$dir/x.vqx" --seconds 1 --size 1920x1082
expect_error synth "$dir/x.vqx" --seconds 1 --format rgb
expect_error synth "$dir/nofolder/x.vqx" --seconds 1
expect_error units "$dir/a.vqx"
expect_error info
expect_error frobnicate
# An option no command knows is named as such, wherever it stands.
expect_said() {
  local want=$1 err
  shift
  err=$("$vqx" "$@" 2>&1 >/dev/null)
  [[ $err == "$want" ]] || fail "vqx $* said: $err"
}
for c in "info $dir/a.vqx" "check $dir/a.vqx" "units $dir/a.vqx $dir/b.h264" \
  "play $dir/a.vqx" "frame $dir/a.vqx $dir/b.bmp --at 5" "thumbnail $dir/a.vqx $dir/b.png" \
  "export $dir/a.vqx $dir/b.mp4" "synth $dir/b.vqx --seconds 1"; do
  # shellcheck disable=SC2086 # the words split on purpose
  expect_said "vqx ${c%% *}: unknown option --bogus" $c --bogus
  # shellcheck disable=SC2086
  expect_said "vqx ${c%% *}: unknown option --bogus" $c --bogus 7
done
expect_said "vqx export: option --from needs a value" export "$dir/a.vqx" "$dir/b.mp4" --from
[[ ! -e $dir/b.h264 && ! -e $dir/b.mp4 && ! -e $dir/b.vqx ]] || fail "a refused command wrote"

for c in synth info check units; do
  "$vqx" "$c" --help | grep -q "usage: vqx $c" || fail "$c --help"
done

((failures == 0)) && echo "vqx_cli: all passed"
exit $((failures > 0))
