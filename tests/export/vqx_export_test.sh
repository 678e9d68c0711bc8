#!/usr/bin/env bash
# vqx export end to end: recordings exported and checked by ffprobe, ffmpeg, mpv and
# GStreamer's playbin; the creation time and subtitle text against the recording's
# clock; cuts, damaged inputs, refusals, and an export killed half way.
set -uo pipefail
vqx=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# East of UTC, so a creation time that forgot the zone is eight hours off.
export TZ=Asia/Shanghai
# shellcheck source=tests/export/media_checks.sh
source "$(dirname "$0")/media_checks.sh"

# The times of an H.263 recording's pictures as the player shows them, read from the
# file itself: each picture at the tick of the record where its start code lies (the
# first from the stream's first byte), rising by at least 1 ms. With FROM_MS: from the
# last intra picture at or before it. Prints the pictures' times and durations in ms,
# from 0, then "sound N", the AMR-NB frames of the records from the first picture's on.
h263_times() {
  python3 - "$1" "${2:-0}" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
video, parts, ticks, frames, at = bytearray(), [], [], [], 1024
while at + 32 <= len(f):
    tick, v, a = struct.unpack_from('<III', f, at + 20)
    if v:
        parts.append((len(video), len(ticks)))
    ticks.append(tick)
    video += f[at + 32:at + 32 + v]
    frames.append(a // 32)  # 12.2 kbit/s frames of 32 bytes
    at += 32 + v + a
starts = [0] + [i for i in range(1, len(video) - 2)
                if video[i] == 0 and video[i + 1] == 0 and video[i + 2] & 0xFC == 0x80]
record = [max(r for o, r in parts if o <= s) for s in starts]
slots = [(ticks[r] - ticks[0] + 2**31) % 2**32 - 2**31 for r in record]
for k in range(1, len(slots)):
    slots[k] = max(slots[k], slots[k - 1] + 1)
intra = [(video[s + 4] >> 1) & 1 == 0 for s in starts]
first = max(k for k in range(len(slots)) if intra[k] and slots[k] - slots[0] <= int(sys.argv[2]))
shown = slots[first:]
for k, t in enumerate(shown):
    print(t - shown[0], (shown[k + 1] if k + 1 < len(shown) else 2 * t - shown[k - 1]) - t)
print('sound', sum(frames[record[first]:] if first else frames))
PY
}
# IN's header and its records FIRST to LAST (from 0, LAST not included) into OUT.
keep_records() {
  python3 - "$@" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
records, at = [], 1024
while at + 32 <= len(f):
    v, a = struct.unpack_from('<II', f, at + 24)
    records.append(f[at:at + 32 + v + a])
    at += 32 + v + a
open(sys.argv[2], 'wb').write(f[:1024] + b''.join(records[int(sys.argv[3]):int(sys.argv[4])]))
PY
}
# Whether an MP4's first picture is a key picture as the decoder sees it (K), and
# the first picture the file itself calls one (its sync-sample table, from 1).
first_flags() {
  ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$1" | head -1
}
first_sync() {
  python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(); i = d.find(b"stss")
print("every" if i < 0 else struct.unpack_from(">I", d, i + 12)[0])' "$1"
}

# --- H.264 to MP4 -------------------------------------------------------------
"$vqx" synth "$dir/a.vqx" --seconds 6 || fail "synth"
info=$("$vqx" info "$dir/a.vqx")
records=$(field records "$info")
span=$(field duration_ms "$info")
first=$(field first_time "$info")
summary=$("$vqx" export "$dir/a.vqx" "$dir/a.mp4") || fail "export to mp4"
echo "$summary"
[[ $(pictures "$dir/a.mp4") == "$records" ]] || fail "ffprobe counted $(pictures "$dir/a.mp4") of $records pictures"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$dir/a.mp4")
awk -v d="$duration" -v s="$span" 'BEGIN { exit !(d * 1000 >= s && d * 1000 <= s + 51) }' ||
  fail "duration $duration s for a tick span of $span ms"
w=$(warnings "$dir/a.mp4")
[[ -z $w ]] || fail "ffmpeg warned about a.mp4: $w"
created=$(ffprobe -v error -show_entries format_tags=creation_time -of csv=p=0 "$dir/a.mp4")
expected=$(date -u -d "TZ=\"$TZ\" $first" '+%Y-%m-%dT%H:%M:%S.000000Z')
[[ $created == "$expected" ]] || fail "creation time $created, expected $expected (local $first)"
[[ $(text_at "$dir/a.mp4" 3.5) == "$(stamp "$first" 3)" ]] ||
  fail "text at 3.5 s: '$(text_at "$dir/a.mp4" 3.5)', expected '$(stamp "$first" 3)'"
cues=$(ffprobe -v error -select_streams s:0 -show_entries packet=pts_time -of csv=p=0 "$dir/a.mp4" | tr '\n' ' ')
[[ $cues == "0.000000 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 " ]] ||
  fail "cues at $cues"
# Presentation times follow the ticks: 50 ms apart, in order, from 0.
ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$dir/a.mp4" |
  tr -d , | grep . | awk '{ if (($1 * 1000 - (NR - 1) * 50) ^ 2 > 0.01) bad++ } END { exit bad > 0 }' ||
  fail "pictures not shown every 50 ms"
plays_in_mpv "$dir/a.mp4"
plays_in_gstreamer "$dir/a.mp4" "$records"

# --- H.264 to Matroska --------------------------------------------------------
"$vqx" export "$dir/a.vqx" "$dir/a.mkv" --quiet || fail "export to mkv"
[[ $(pictures "$dir/a.mkv") == "$records" ]] || fail "mkv pictures"
w=$(warnings "$dir/a.mkv")
[[ -z $w ]] || fail "ffmpeg warned about a.mkv: $w"
[[ $(text_at "$dir/a.mkv" 2.2) == "$(stamp "$first" 2)" ]] || fail "mkv text at 2.2 s"
plays_in_mpv "$dir/a.mkv"

# --- H.263 with AMR-NB sound to 3GP: the sound is the 1 kHz tone -------------------
"$vqx" synth "$dir/t.vqx" --seconds 4 --codec h263 --audio tone || fail "synth h263"
"$vqx" export "$dir/t.vqx" "$dir/t.3gp" --quiet || fail "export to 3gp"
codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$dir/t.3gp" | tr '\n' ' ')
[[ $codecs == "h263 amr_nb mov_text " ]] || fail "3gp tracks: $codecs"
[[ $(pictures "$dir/t.3gp") == 80 ]] || fail "3gp pictures $(pictures "$dir/t.3gp")"
w=$(warnings "$dir/t.3gp" | grep -v 'codec frame size is not set')
[[ -z $w ]] || fail "ffmpeg warned about t.3gp: $w"
ffmpeg -nostdin -v error -i "$dir/t.3gp" -map 0:a -y "$dir/tone.wav" || fail "decode the sound"
stats=$(sox "$dir/tone.wav" -n stat 2>&1)
echo "$stats" | grep -E 'Length|RMS     amp|Rough'
awk '/Rough   frequency/ { f = $3 } /^Length/ { l = $3 } /RMS     amplitude/ { r = $3 }
  END { exit !(f >= 950 && f <= 1050 && l >= 3.9 && r > 0.05) }' <<<"$stats" ||
  fail "the sound is not 4 s of the 1 kHz tone"
# Each picture at the tick of the record where it begins, as the player shows it.
expected=$(h263_times "$dir/t.vqx")
[[ $(video_times "$dir/t.3gp") == "$(grep -v sound <<<"$expected")" ]] ||
  fail "3gp picture times differ from the records where the pictures begin:" \
    "$(diff <(video_times "$dir/t.3gp") <(grep -v sound <<<"$expected") | head -5)"
plays_in_mpv "$dir/t.3gp"
plays_in_gstreamer "$dir/t.3gp" 80
# A cut begins with the intra picture's own record: its time and its sound.
"$vqx" export "$dir/t.vqx" "$dir/tcut.3gp" --from 2.2 --quiet || fail "h263 cut"
expected=$(h263_times "$dir/t.vqx" 2200)
[[ $(video_times "$dir/tcut.3gp") == "$(grep -v sound <<<"$expected")" ]] ||
  fail "h263 cut: picture times $(video_times "$dir/tcut.3gp" | head -3 | tr '\n' ' ')"
[[ "sound $(sound_frames "$dir/tcut.3gp")" == "$(grep sound <<<"$expected")" ]] ||
  fail "h263 cut: $(sound_frames "$dir/tcut.3gp") sound frames, expected $(grep sound <<<"$expected")"
[[ -z $(warnings "$dir/tcut.3gp" | grep -v 'codec frame size is not set') ]] ||
  fail "warnings on the h263 cut"
"$vqx" export "$dir/t.vqx" "$dir/t.mkv" --quiet || fail "h263 to mkv"
w=$(warnings "$dir/t.mkv" | grep -iE 'timestamp|dts|pts|monoton')
[[ -z $w ]] || fail "timestamp warnings on t.mkv: $w"

# --- Cuts -----------------------------------------------------------------------
summary=$("$vqx" export "$dir/a.vqx" "$dir/cut.mp4" --from 2.2 --to 4) || fail "cut by seconds"
# From the key picture at 2.0 s (one every ten pictures) to the last before 4.0 s.
[[ $(pictures "$dir/cut.mp4") == 40 ]] || fail "cut by seconds: $(pictures "$dir/cut.mp4") pictures"
[[ $summary == "$dir/cut.mp4: 40 pictures, 2.000 s" ]] || fail "cut by seconds: $summary"
[[ $(text_at "$dir/cut.mp4" 0.1) == "$(stamp "$first" 2)" ]] || fail "cut starts at the wrong time"
created=$(ffprobe -v error -show_entries format_tags=creation_time -of csv=p=0 "$dir/cut.mp4")
[[ $created == $(date -u -d "TZ=\"$TZ\" $first 2 seconds" '+%Y-%m-%dT%H:%M:%S.000000Z') ]] ||
  fail "cut creation time $created"
from=$(date -d "$first 2 seconds" '+%F %T')
to=$(date -d "$first 4 seconds" '+%F %T')
summary=$("$vqx" export "$dir/a.vqx" "$dir/wall.mp4" --from "$from" --to "$to") ||
  fail "cut by clock"
# Every picture of the seconds 2 and 3, none of the second --to names.
[[ $(pictures "$dir/wall.mp4") == 40 ]] || fail "cut by clock: $(pictures "$dir/wall.mp4") pictures"
[[ $summary == "$dir/wall.mp4: 40 pictures, 2.000 s" ]] || fail "cut by clock: $summary"
[[ $(text_at "$dir/wall.mp4" 1.99) == "$(stamp "$first" 3)" ]] || fail "cut by clock ends wrong"
[[ -z $(warnings "$dir/wall.mp4") ]] || fail "warnings on the cut"
# A time of day alone is that time on the recording's day: the same cut.
"$vqx" export "$dir/a.vqx" "$dir/day.mp4" --from "${from#* }" --to "${to#* }" --quiet ||
  fail "cut by time of day"
cmp -s <(ffprobe -v error -show_packets -of csv "$dir/wall.mp4") \
  <(ffprobe -v error -show_packets -of csv "$dir/day.mp4") ||
  fail "a cut by time of day differs from the same cut by date and time"
# A recording that begins inside a group: a cut starts at its first key picture,
# the tenth record; uncut, every picture is kept, and none before that one is
# called a key picture.
keep_records "$dir/a.vqx" "$dir/late.vqx" 3 "$records"
"$vqx" export "$dir/late.vqx" "$dir/late.mp4" --from 0 --quiet || fail "cut of a late start"
[[ $(pictures "$dir/late.mp4") == $((records - 10)) ]] ||
  fail "cut of a late start: $(pictures "$dir/late.mp4") pictures, expected $((records - 10))"
[[ $(first_flags "$dir/late.mp4") == K* && $(first_sync "$dir/late.mp4") == 1 ]] ||
  fail "the cut does not begin with a key picture"
[[ -z $(warnings "$dir/late.mp4") ]] || fail "warnings on the cut of a late start"
"$vqx" export "$dir/late.vqx" "$dir/late-all.mp4" --quiet || fail "export of a late start"
[[ $(packets "$dir/late-all.mp4") == $((records - 3)) ]] ||
  fail "a late start kept $(packets "$dir/late-all.mp4") of $((records - 3)) pictures"
[[ $(first_sync "$dir/late-all.mp4") == 8 ]] ||
  fail "picture $(first_sync "$dir/late-all.mp4") is flagged key, not the key picture 8"

# --- Several inputs into a folder -------------------------------------------------
"$vqx" export "$dir/a.vqx" "$dir/t.vqx" --to-dir "$dir/out" --quiet || fail "--to-dir"
[[ -f $dir/out/a.mp4 && -f $dir/out/t.3gp ]] || fail "--to-dir names: $(ls "$dir/out")"
"$vqx" export "$dir/a.vqx" "$dir/t.vqx" --to-dir "$dir/out" --format mkv --quiet || fail "--format mkv"
[[ -f $dir/out/a.mkv && -f $dir/out/t.mkv ]] || fail "--format names: $(ls "$dir/out")"

# --- Refusals: one line, exit 2, nothing written --------------------------------------
refused() {
  local err rc
  err=$("$vqx" export "$@" 2>&1 >/dev/null)
  rc=$?
  [[ $rc == 2 && $(wc -l <<<"$err") == 1 ]] || fail "vqx export $* gave $rc: $err"
}
refused "$dir/t.vqx" "$dir/t.mp4"
refused "$dir/a.vqx" "$dir/a.avi"
refused "$dir/a.vqx" "$dir/x.mp4" --from 100
refused "$dir/a.vqx" "$dir/x.mp4" --from yesterday
err=$("$vqx" export "$dir/a.vqx" "$dir/x.mp4" --from 4 --to 3 2>&1)
[[ $? == 2 && $err == "vqx export: $dir/a.vqx: --from (4) is after --to (3)" ]] ||
  fail "a span empty by its order: $err"
err=$("$vqx" export "$dir/a.vqx" "$dir/x.mp4" --from "$to" --to "$from" 2>&1)
[[ $err == *"--from ($to) is after --to ($from)" ]] || fail "a span empty by its order: $err"
keep_records "$dir/a.vqx" "$dir/keyless.vqx" 1 10
refused "$dir/keyless.vqx" "$dir/x.mp4" --from 0
[[ ! -e $dir/t.mp4 && ! -e $dir/x.mp4 ]] || fail "a refusal wrote a file"
before=$(md5sum <"$dir/cut.mp4")
refused "$dir/a.vqx" "$dir/cut.mp4"
[[ $(md5sum <"$dir/cut.mp4") == "$before" ]] || fail "an existing output changed without --force"
"$vqx" export "$dir/a.vqx" "$dir/cut.mp4" --force --quiet || fail "--force"
[[ $(pictures "$dir/cut.mp4") == "$records" ]] || fail "--force did not replace the output"

# --- A folder: two runs of the recorder four minutes apart, joined ---------------------
mkdir "$dir/day"
two_runs "$dir/a.vqx" "$dir/day"
"$vqx" export "$dir/day" "$dir/folder.mp4" --quiet || fail "export of a folder"
[[ $(packets "$dir/folder.mp4") == $((2 * records)) ]] ||
  fail "the folder gave $(packets "$dir/folder.mp4") of $((2 * records)) pictures"
# The second run's first picture 240 s after the first run's, by the wall clock.
gap=$(video_times "$dir/folder.mp4" | sed -n "$((records + 1))p" | cut -d' ' -f1)
((gap >= 239000 && gap <= 241000)) || fail "the second run starts at $gap ms"
[[ -z $(warnings "$dir/folder.mp4") ]] || fail "warnings on the folder's export"
plays_in_gstreamer "$dir/folder.mp4" $((2 * records))
# A span across the pause, by times of day.
"$vqx" export "$dir/day" "$dir/folder-span.mp4" --from "$(date -d "$first 3 seconds" +%T)" \
  --to "$(date -d "$first 242 seconds" +%T)" --quiet || fail "a folder's span"
# From the key picture of second 3 to the end of the first run, then the second
# run's first two seconds.
[[ $(packets "$dir/folder-span.mp4") == $((records - 60 + 40)) ]] ||
  fail "the span holds $(packets "$dir/folder-span.mp4") of $((records - 60 + 40)) pictures"
refused "$dir/day" "$dir/x.mp4" --from 2
refused "$dir/day" --to-dir "$dir/out"

# --- Damaged inputs: what the player plays, one line, exit 1 --------------------------
size=$(stat -c %s "$dir/a.vqx")
head -c $((size - 10)) "$dir/a.vqx" >"$dir/short.vqx"
err=$("$vqx" export "$dir/short.vqx" "$dir/short.mp4" --quiet 2>&1)
rc=$?
echo "$err"
[[ $rc == 1 && $(wc -l <<<"$err") == 1 && $err == *"stopped at byte"*"record $records"* ]] ||
  fail "truncated input: $rc $err"
[[ $(pictures "$dir/short.mp4") == $((records - 1)) ]] || fail "truncated: pictures"
[[ -z $(warnings "$dir/short.mp4") ]] || fail "warnings on the truncated export"
plays_in_mpv "$dir/short.mp4"
plays_in_gstreamer "$dir/short.mp4" $((records - 1))
# Record 31's date made impossible: the 30 records before it.
cp "$dir/a.vqx" "$dir/bad.vqx"
offset=$(python3 - "$dir/a.vqx" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
at = 1024
for _ in range(30):
    v, a = struct.unpack_from('<II', f, at + 24)
    at += 32 + v + a
print(at)
PY
)
printf '\x0d' | dd of="$dir/bad.vqx" bs=1 seek=$((offset + 10)) conv=notrunc status=none
err=$("$vqx" export "$dir/bad.vqx" "$dir/bad.mp4" --quiet 2>&1)
rc=$?
[[ $rc == 1 && $err == *"byte $offset, record 31"*"not valid"* ]] || fail "bad record: $rc $err"
[[ $(pictures "$dir/bad.mp4") == 30 ]] || fail "bad record: $(pictures "$dir/bad.mp4") pictures"
head -c 1000 "$dir/a.vqx" >"$dir/stub.vqx"
"$vqx" export "$dir/stub.vqx" "$dir/stub.mp4" --quiet 2>/dev/null
[[ $? == 1 && ! -e $dir/stub.mp4 ]] || fail "a file without records gave an output"

# --- Killed half way: no output, and the next export clears what was left -------------
# Ten minutes made quickly: the six-second recording a hundred times over, ticks running on.
python3 - "$dir/a.vqx" "$dir/long.vqx" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
out = bytearray(f[:1024])
records, at = [], 1024
while at + 32 <= len(f):
    v, a = struct.unpack_from('<II', f, at + 24)
    records.append(bytearray(f[at:at + 32 + v + a]))
    at += 32 + v + a
span = struct.unpack_from('<I', records[-1], 20)[0] - struct.unpack_from('<I', records[0], 20)[0] + 50
for k in range(100):
    for r in records:
        r = bytearray(r)
        struct.pack_into('<I', r, 20, (struct.unpack_from('<I', r, 20)[0] + k * span) % 2**32)
        out += r
open(sys.argv[2], 'wb').write(out)
PY
long_pictures=$((100 * records))
for attempt in 1 2 3; do
  rm -f "$dir/long.mp4"
  "$vqx" export "$dir/long.vqx" "$dir/long.mp4" --quiet &
  pid=$!
  caught=0
  while kill -0 "$pid" 2>/dev/null; do
    if compgen -G "$dir/.long.mp4.export-*" >/dev/null; then
      kill -STOP "$pid" && caught=1
      break
    fi
  done
  if ((caught)); then
    [[ ! -e $dir/long.mp4 ]] || fail "the output appeared before the export finished"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    [[ ! -e $dir/long.mp4 ]] || fail "a killed export left an output"
    compgen -G "$dir/.long.mp4.export-*" >/dev/null || fail "no temporary to clear"
    break
  fi
  wait "$pid"
done
((caught)) || { echo "SKIP: three exports finished before they could be stopped"; rm -f "$dir/long.mp4"; }
"$vqx" export "$dir/long.vqx" "$dir/long.mp4" --quiet || fail "export after a kill"
compgen -G "$dir/.long.mp4.export-*" >/dev/null && fail "a stale temporary stayed"
[[ $(packets "$dir/long.mp4") == "$long_pictures" ]] ||
  fail "long export: $(packets "$dir/long.mp4") pictures"
# On a terminal a long export shows its progress.
progress=$(script -qec "'$vqx' export '$dir/long.vqx' '$dir/progress.mp4'" /dev/null)
[[ $progress == *"long.vqx: "*"%"* ]] || fail "no progress line on a terminal: $progress"
# SIGINT: stops, removes its temporary, writes nothing, also while the file is
# finished or renamed; an output is there only when the export ended first.
rm -f "$dir/long.mp4"
"$vqx" export "$dir/long.vqx" "$dir/long.mp4" --quiet 2>/dev/null &
pid=$!
while kill -0 "$pid" 2>/dev/null; do compgen -G "$dir/.long.mp4.export-*" >/dev/null && break; done
kill -INT "$pid"
wait "$pid"
rc=$?
if [[ -e $dir/long.mp4 ]]; then
  [[ $rc == 0 ]] || fail "an interrupted export left an output and exited $rc"
  echo "SKIP: the export finished before the interrupt"
else
  [[ $rc == 1 ]] || fail "interrupted export exited $rc"
  compgen -G "$dir/.long.mp4.export-*" >/dev/null && fail "an interrupted export left its temporary"
fi

echo "failures: $failures"
((failures == 0))
