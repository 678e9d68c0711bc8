# What the export tests ask of the files they write: ffprobe's counts and times,
# ffmpeg's warnings, the subtitle text, and whether mpv and GStreamer's playbin play
# them to the end; and a folder of two runs made from one recording. Sourced; the
# test gives `dir`, a scratch folder.
# shellcheck shell=bash

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

field() { sed -n "s/^$1: //p" <<<"$2"; }
pictures() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1"
}
# Pictures stored, decodable or not.
packets() {
  ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
}
# Whatever ffprobe or ffmpeg warn about while reading, decoding and remuxing every track.
warnings() {
  ffprobe -v warning -show_frames "$1" 2>&1 >/dev/null
  ffmpeg -nostdin -hide_banner -v warning -i "$1" -map 0 -c:s ass -f null - 2>&1
  ffmpeg -nostdin -hide_banner -v warning -i "$1" -map 0 -c copy -y "$dir/remux.${1##*.}" 2>&1
}
plays_in_mpv() {
  local out rc
  out=$(timeout 120 mpv --no-config --vo=null --ao=null --msg-level=all=warn,cplayer=info \
    --term-status-msg= "$1" 2>&1)
  rc=$?
  [[ $rc == 0 && $out == *"(End of file)"* ]] || { fail "mpv on $1 ($rc): $out"; return; }
  grep -iE '^\[.*\] .*(error|invalid|corrupt)' <<<"$out" && fail "mpv complained about $1"
}
# playbin as GNOME's players build it; every picture reaches the video sink.
plays_in_gstreamer() {
  local out rc count
  out=$(timeout 120 gst-launch-1.0 -v playbin "uri=file://$1" \
    video-sink="fakesink silent=false" audio-sink=fakesink 2>&1)
  rc=$?
  [[ $rc == 0 && $out == *"Got EOS"* ]] || { fail "GStreamer on $1 ($rc)"; return; }
  grep -E '^(ERROR|WARNING)' <<<"$out" && fail "GStreamer warned on $1"
  count=$(grep -c 'last-message = chain' <<<"$out")
  [[ $count == "$2" ]] || fail "GStreamer's video sink got $count pictures of $2 from $1"
}
# The text a subtitle track shows at SECONDS.
text_at() {
  ffmpeg -nostdin -v error -i "$1" -map 0:s:0 -c:s ass -f ass - | tr -d '\r' |
    awk -F, -v t="$2" '/^Dialogue:/ {
      split($2, a, ":"); s = a[1] * 3600 + a[2] * 60 + a[3];
      split($3, b, ":"); e = b[1] * 3600 + b[2] * 60 + b[3];
      if (s <= t && t < e) { line = $0; for (i = 0; i < 9; i++) sub(/^[^,]*,/, "", line); print line } }'
}
stamp() { date -d "$1 $2 seconds" '+%Y.%m.%d %H:%M:%S'; }

# What a file holds of its first video track: each picture's time and duration in ms.
video_times() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, '{ printf "%d %d\n", $1 * 1000 + 0.5, $2 * 1000 + 0.5 }'
}
sound_frames() {
  ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
}
# IN FOLDER: two runs of the recorder in FOLDER, each IN's records, the second with
# its clock four minutes on and its ticks from 7, as after a restart.
two_runs() {
  python3 - "$1" "$2" <<'PY'
import datetime, struct, sys
f = open(sys.argv[1], 'rb').read()
records, at = [], 1024
while at + 32 <= len(f):
    v, a = struct.unpack_from('<II', f, at + 24)
    records.append(bytearray(f[at:at + 32 + v + a]))
    at += 32 + v + a
def when(r):
    return datetime.datetime(*struct.unpack_from('<6H', r, 8))
def later(r, seconds, tick):
    r = bytearray(r)
    t = when(r) + datetime.timedelta(seconds=seconds)
    struct.pack_into('<6H', r, 8, t.year, t.month, t.day, t.hour, t.minute, t.second)
    struct.pack_into('<I', r, 20, tick)
    return r
base = struct.unpack_from('<I', records[0], 20)[0]
second = [later(r, 240, struct.unpack_from('<I', r, 20)[0] - base + 7) for r in records]
for run in (records, second):
    open(sys.argv[2] + '/' + when(run[0]).strftime('%Y%m%d%H%M%S.vqx'), 'wb').write(
        f[:1024] + b''.join(run))
PY
}
