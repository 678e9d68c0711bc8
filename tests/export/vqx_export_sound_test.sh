#!/usr/bin/env bash
# vqx export of H.264 recordings with AMR-NB sound: to MP4 the sound is made AAC-LC
# and its beeps stay where the recording had them; to 3GP and Matroska it is copied.
# Each file is played to the end by ffprobe, mpv and GStreamer's playbin.
set -uo pipefail
vqx=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck source=tests/export/media_checks.sh
source "$(dirname "$0")/media_checks.sh"

# IN AMR OUT: IN's records with the frames of the AMR file (RFC 4867 storage) added
# to their sound parts, each record holding the frames that start between its tick
# and the next one's, so that the sound's time is the pictures' time.
add_sound() {
  python3 - "$@" <<'PY'
import struct, sys
f = open(sys.argv[1], 'rb').read()
amr = open(sys.argv[2], 'rb').read()[len(b'#!AMR\n'):]
sizes = [13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1]
frames, at = [], 0
while at < len(amr):
    n = sizes[(amr[at] >> 3) & 15]
    frames.append(amr[at:at + n])
    at += n
records, at = [], 1024
while at + 32 <= len(f):
    v, a = struct.unpack_from('<II', f, at + 24)
    records.append(bytearray(f[at:at + 32 + v + a]))
    at += 32 + v + a
ticks = [struct.unpack_from('<I', r, 20)[0] - struct.unpack_from('<I', records[0], 20)[0]
         for r in records]
out, k = bytearray(f[:1024]), 0
for i, r in enumerate(records):
    end = ticks[i + 1] if i + 1 < len(records) else ticks[i] + 50
    mine = b''
    while k < len(frames) and 20 * k < end:
        mine += frames[k]
        k += 1
    struct.pack_into('<I', r, 28, len(mine))
    out += r + mine
open(sys.argv[3], 'wb').write(out)
PY
}
# Where the sound of FILE rises out of silence, in ms from its start as ffmpeg
# decodes it (an MP4's edit list applied): the first 4 ms whose level passes a
# tenth of full scale after at least 100 ms of quiet.
onsets() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -f s16le -ac 1 -ar 8000 - | python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
s = struct.unpack("<%dh" % (len(d) // 2), d)
win, quiet, out = 32, 0, []
for i in range(0, len(s) - win, win):
    rms = (sum(x * x for x in s[i:i + win]) / win) ** 0.5
    if rms > 3277 and quiet >= 800:
        out.append(i // 8)
    quiet = quiet + win if rms < 1000 else 0
print(" ".join(map(str, out)))'
}
codecs() { ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$1" | tr '\n' ' '; }

# Six seconds of H.264 with 200 ms beeps of 1 kHz at 1.0, 2.5 and 4.0 s.
"$vqx" synth "$dir/pictures.vqx" --seconds 6 || fail "synth"
records=$(field records "$("$vqx" info "$dir/pictures.vqx")")
ffmpeg -nostdin -v error -f lavfi \
  -i "aevalsrc='if(between(t\,1\,1.2)+between(t\,2.5\,2.7)+between(t\,4\,4.2)\,0.5*sin(2*PI*1000*t)\,0)':s=8000:d=6.1" \
  -c:a libopencore_amrnb -b:a 12.2k -f amr -y "$dir/beeps.amr" || fail "encode the beeps"
add_sound "$dir/pictures.vqx" "$dir/beeps.amr" "$dir/s.vqx"
[[ $(field audio_frames "$("$vqx" info "$dir/s.vqx")") -ge 300 ]] || fail "the fixture has no sound"
amr_onsets=$(onsets "$dir/beeps.amr")
[[ $(wc -w <<<"$amr_onsets") == 3 ]] || fail "the beeps in the AMR file: $amr_onsets"

# --- MP4: pictures copied, sound made AAC-LC ----------------------------------------
"$vqx" export "$dir/s.vqx" "$dir/s.mp4" --quiet || fail "export to mp4"
[[ $(codecs "$dir/s.mp4") == "h264 aac mov_text " ]] || fail "mp4 tracks: $(codecs "$dir/s.mp4")"
profile=$(ffprobe -v error -select_streams a:0 -show_entries stream=profile -of csv=p=0 "$dir/s.mp4")
[[ $profile == LC ]] || fail "AAC profile $profile"
[[ $(pictures "$dir/s.mp4") == "$records" ]] || fail "mp4 pictures $(pictures "$dir/s.mp4")"
start=$(ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 "$dir/s.mp4")
[[ $start == 0.000000 ]] || fail "the sound starts at $start s, not with the first picture"
w=$(warnings "$dir/s.mp4")
[[ -z $w ]] || fail "ffmpeg warned about s.mp4: $w"
# Each beep where the recording had it: the encoder's priming is not heard as a
# delay (it would be 128 ms), nor any sound moved by the lines between records.
mp4_onsets=$(onsets "$dir/s.mp4")
echo "beeps: AMR $amr_onsets ms, MP4 $mp4_onsets ms"
paste <(tr ' ' '\n' <<<"$amr_onsets") <(tr ' ' '\n' <<<"$mp4_onsets") |
  awk 'NF != 2 || ($1 - $2) ^ 2 > 20 * 20 { bad++ } END { exit bad > 0 }' ||
  fail "beeps at $mp4_onsets ms in the MP4, at $amr_onsets ms in the recording"
plays_in_mpv "$dir/s.mp4"
plays_in_gstreamer "$dir/s.mp4" "$records"
# A cut: the sound begins with the cut, the beeps move with it.
"$vqx" export "$dir/s.vqx" "$dir/cut.mp4" --from 2 --quiet || fail "cut to mp4"
cut_onsets=$(onsets "$dir/cut.mp4")
[[ $(wc -w <<<"$cut_onsets") == 2 ]] &&
  awk -v a="${amr_onsets#* }" -v b="${cut_onsets%% *}" 'BEGIN { exit (a - 2000 - b) ^ 2 > 400 }' ||
  fail "the cut's beeps at $cut_onsets ms (the recording's at $amr_onsets ms, cut at 2000)"
[[ -z $(warnings "$dir/cut.mp4") ]] || fail "warnings on the cut"

# A folder of two runs four minutes apart: the second run's beeps four minutes on,
# the pause silent.
mkdir "$dir/day"
two_runs "$dir/s.vqx" "$dir/day"
"$vqx" export "$dir/day" "$dir/day.mp4" --quiet || fail "export of a folder to mp4"
expected=$(for t in $amr_onsets; do echo -n "$t "; done; for t in $amr_onsets; do echo -n "$((t + 240000)) "; done)
day_onsets=$(onsets "$dir/day.mp4")
paste <(tr ' ' '\n' <<<"${expected% }") <(tr ' ' '\n' <<<"$day_onsets") |
  awk 'NF != 2 || ($1 - $2) ^ 2 > 20 * 20 { bad++ } END { exit bad > 0 }' ||
  fail "the folder's beeps at $day_onsets ms, expected $expected"

# --- 3GP and Matroska: the AMR-NB frames copied ---------------------------------------
"$vqx" export "$dir/s.vqx" "$dir/s.3gp" --quiet || fail "export to 3gp"
[[ $(codecs "$dir/s.3gp") == "h264 amr_nb mov_text " ]] || fail "3gp tracks: $(codecs "$dir/s.3gp")"
[[ $(pictures "$dir/s.3gp") == "$records" ]] || fail "3gp pictures"
[[ $(onsets "$dir/s.3gp") == "$amr_onsets" ]] || fail "3gp beeps at $(onsets "$dir/s.3gp")"
w=$(warnings "$dir/s.3gp" | grep -v 'codec frame size is not set')
[[ -z $w ]] || fail "ffmpeg warned about s.3gp: $w"
plays_in_mpv "$dir/s.3gp"
plays_in_gstreamer "$dir/s.3gp" "$records"
"$vqx" export "$dir/s.vqx" "$dir/s.mkv" --quiet || fail "export to mkv"
[[ $(codecs "$dir/s.mkv") == "h264 amr_nb ass " ]] || fail "mkv tracks: $(codecs "$dir/s.mkv")"
[[ $(onsets "$dir/s.mkv") == "$amr_onsets" ]] || fail "mkv beeps at $(onsets "$dir/s.mkv")"
plays_in_mpv "$dir/s.mkv"
# GStreamer's Matroska reader knows no AMR-NB track (FFmpeg stores it as an ACM
# one): the pictures still play to the end.
out=$(timeout 120 gst-launch-1.0 playbin "uri=file://$dir/s.mkv" video-sink=fakesink \
  audio-sink=fakesink 2>&1)
[[ $out == *"Got EOS"* ]] || fail "GStreamer did not play s.mkv to the end"

echo "failures: $failures"
((failures == 0))
