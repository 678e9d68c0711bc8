#!/bin/bash
# The camera test's verdicts, on the host, over what scenarios.sh left in OUT_DIR
# (see there). One "PASS what" or "FAIL what: why" line a check; the last line is
# "N passed, N failed", and the exit status 0 only when nothing failed.
# usage: verify.sh BUILD_DIR OUT_DIR
set -u
shopt -s nullglob

vqx=$1/tools/vqx
out=$2
device=/dev/video0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --- reporting ------------------------------------------------------------------------
passes=0 failures=0 problems=()
# expect WHY COMMAND...: notes WHY when COMMAND fails.
expect() {
  local why=$1
  shift
  "$@" >/dev/null 2>&1 || problems+=("$why")
}
# report WHAT...: the line for the check WHAT, from what expect() noted since the last.
report() {
  if ((${#problems[@]} == 0)); then
    echo "PASS $*"
    passes=$((passes + 1))
  else
    local what="$*" IFS=';'
    echo "FAIL $what: ${problems[*]}"
    failures=$((failures + 1))
  fi
  problems=()
}

# --- what a scenario left -------------------------------------------------------------
# scenario NAME: sets args (vqrecord's options), rc, wall, files (its recordings, in
# the order of their names, which is the order they were made in) and err (its stderr,
# lines joined by |, a line said N times in a row once with " (xN)").
scenario() {
  args=$(cat "$out/$1.args" 2>/dev/null)
  rc=$(cat "$out/$1.rc" 2>/dev/null || echo "none")
  wall=$(cat "$out/$1.wall" 2>/dev/null || echo "?")
  files=("$out/$1"/*.vqx)
  err=$(awk 'function say() { if (n) printf "%s%s|", last, (n > 1 ? " (x" n ")" : "") }
    $0 == last { ++n; next } { say(); last = $0; n = 1 } END { say() }' \
    "$out/$1.stderr" 2>/dev/null | head -c 300)
}
# field NAME FILE: a field of `vqx info`.
field() { "$vqx" info "$2" 2>/dev/null | awk -v key="$1:" '$1 == key { print $2 }'; }
# sound FILE: vqx check passes and there is at least one record.
sound() { "$vqx" check "$1" && (($(field records "$1") > 0)); }
# stderr_has NAME TEXT: a line of NAME's stderr begins with TEXT.
stderr_has() { grep -q "^$2" "$out/$1.stderr"; }
# in_order NAME FIRST SECOND: NAME's stderr has a line beginning with FIRST and a later
# one beginning with SECOND.
in_order() {
  awk -v a="$2" -v b="$3" '
    index($0, a) == 1 { seen = 1 }
    seen && index($0, b) == 1 { found = 1 }
    END { exit !found }' "$out/$1.stderr"
}

# --- pictures -------------------------------------------------------------------------
# vivid's "100% Color Squares": an 8 x 8 grid whose row r, column c has the colour of bar
# (r + c) mod 8 of W(hite) Y(ellow) C(yan) G(reen) M(agenta) R(ed) B(lue) blac(K). A
# picture decoded by ffmpeg and averaged down to 64 x 64 RGB pixels leaves each square
# 8 x 8 cells, and the cell at (8r + 4, 8c + 4) lies well inside square (r, c) at any
# size. A cell is named by its channels, each clearly on or off, ? for neither. A picture
# upside down, mirrored, or with red and blue swapped reads differently in every row.
readonly grid=64 bars=WYCGMRBK
expected_squares=$(for r in {0..7}; do printf '%s/' "${bars:r}${bars:0:r}"; done)
# squares RAWFILE PICTURE: the grid of the PICTURE-th picture (0 the first, -1 the last)
# in RAWFILE, row by row, each row ending in /.
squares() {
  local size=$((grid * grid * 3)) picture=$2 count
  count=$(($(stat -c %s "$1") / size))
  ((count > 0)) || return 0
  ((picture >= 0)) || picture=$((count + picture))
  tail -c +$((picture * size + 1)) "$1" | head -c "$size" | od -An -tu1 -v -w3 |
    awk -v grid="$grid" '
      function name(r, g, b) {
        if ((r > 70 && r < 180) || (g > 70 && g < 180) || (b > 70 && b < 180)) return "?"
        return substr("KBGCRMYW", (r >= 180) * 4 + (g >= 180) * 2 + (b >= 180) + 1, 1)
      }
      {
        x = (NR - 1) % grid; y = int((NR - 1) / grid)
        if (y % 8 == 4 && x % 8 == 4) out = out name($1, $2, $3) (x == grid - 4 ? "/" : "")
      }
      END { print out }'
}

# --- the checks -----------------------------------------------------------------------
card=$(awk -F': ' '$1 ~ /^[[:space:]]*Card type/ { print $2 }' "$out/driver.txt" \
  2>/dev/null)
expect "no vivid at $device" grep -q "Driver name *: vivid" "$out/driver.txt"
report "vivid is $device, card \"$card\""

scenario list
expect "exit status $rc" test "$rc" = 0
link=/dev/v4l/by-path/platform-vivid.0-video-index0
expect "no line \"$device<TAB>$card\" followed by \"    $link\"" \
  awk -v first="$device\t$card" -v second="    $link" '
    $0 == second && previous == first { found = 1 }
    { previous = $0 }
    END { exit !found }' "$out/list.txt"
report "vqrecord --camera list names $device, \"$card\" and its link" \
  "(it printed \"$(tr '\n\t' '|>' <"$out/list.txt")\")"

# --size SIZE, 3 seconds (2 for the large sizes): the header and the stream both say ACTUAL, the first and the
# last picture show the squares as vivid made them, and nothing is said on stderr.
for case in 640x480:640x480 320x240:320x180 1280x720:1280x720 1920x1080:1920x1080; do
  name=${case%:*} actual=${case#*:}
  scenario "$name"
  file=${files[0]:-none}
  header="$(field width "$file")x$(field height "$file")"
  "$vqx" units "$file" "$scratch/units.h264" >/dev/null 2>&1
  stream=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height \
    -of csv=p=0:s=x "$scratch/units.h264" 2>/dev/null)
  ffmpeg -v error -i "$scratch/units.h264" -vf "scale=$grid:$grid:flags=area" \
    -f rawvideo -pix_fmt rgb24 -y "$scratch/pictures.rgb" 2>/dev/null
  first=$(squares "$scratch/pictures.rgb" 0)
  last=$(squares "$scratch/pictures.rgb" -1)
  expect "exit status $rc" test "$rc" = 0
  expect "${#files[@]} recordings" test "${#files[@]}" = 1
  expect "vqx check fails" sound "$file"
  expect "header says $header" test "$header" = "$actual"
  expect "stream is $stream" test "$stream" = "$actual"
  expect "first picture reads $first" test "$first" = "$expected_squares"
  expect "last picture reads $last" test "$last" = "$expected_squares"
  report "--size $name: a sound recording at $actual, $(field records "$file") records," \
    "pictures upright in the right colours (top row ${first%%/*}), ${wall} s"
  expect "stderr: $err" test ! -s "$out/$name.stderr"
  report "--size $name: nothing on stderr"
done

scenario busy
expect "exit status $rc" test "$rc" = 1
expect "no 连接摄像头失败! on stderr" stderr_has busy "vqrecord: 连接摄像头失败!"
expect "${#files[@]} recordings" test "${#files[@]}" = 0
report "a camera another program streams from: exit $rc after ${wall} s, stderr \"$err\""
# The dialog (record_button_probe.cpp) failed to connect while the camera was busy and
# recorded when record was pressed again after the other program had ended.
scenario button
expect "exit status $rc" test "$rc" = 0
expect "no 连接摄像头失败! at first" grep -qxF "first connection failed: 连接摄像头失败!" \
  "$out/button.log"
expect "${#files[@]} recordings" test "${#files[@]}" = 1
expect "vqx check fails" sound "${files[0]:-none}"
report "record pressed again once that program has ended: exit $rc after ${wall} s," \
  "${#files[@]} recording, \"$(tr '\n' '|' <"$out/button.log" 2>/dev/null)\""

# Lost a few seconds into the recording and back: the part before is a whole file, the
# part after another; both are reported on stderr, and the exit status owns up to the gap.
for loss in disconnect inject_fatal_streaming_error; do
  scenario "$loss"
  expect "exit status $rc" test "$rc" = 1
  expect "${#files[@]} recordings" test "${#files[@]}" = 2
  for file in "${files[@]}"; do
    expect "vqx check fails on ${file##*/}" sound "$file"
  done
  expect "no \"camera lost\" then \"camera back\" on stderr" \
    in_order "$loss" "vqrecord: camera lost" "vqrecord: camera back"
  report "$(cat "$out/$loss.event" 2>/dev/null || echo "$loss=1 never set"), $args:" \
    "exit $rc after ${wall} s, ${#files[@]} recordings, stderr \"$err\""
done

echo "$passes passed, $failures failed"
((failures == 0))
