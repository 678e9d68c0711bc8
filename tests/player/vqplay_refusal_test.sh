#!/usr/bin/env bash
# vqplay given a file it cannot play, on a real X server with a window manager, as a
# file manager's double click starts it: the window opens all the same, titled and
# speaking in the user's language, its video area names the reason (white text on
# the black area), standard error says the same line as before, and closing the
# window (Esc) ends vqplay with status 2. A file that is no recording opens as
# before, with status 0, and is named once on standard error. Skips (77) where
# Xvfb, openbox or xdotool is not installed.
# usage: vqplay_refusal_test.sh VQPLAY
set -euo pipefail
vqplay=$1

source "$(dirname "$0")/x_session.sh"
need_x_tools
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
start_x_session
unset LC_ALL LC_MESSAGES LANGUAGE

# White pixels inside the window's video area, as the server shows it: the middle
# third of the window's height, between its left and right fifths.
white_in_window() { # WINDOW
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$1")"
  x=$X y=$Y w=$WIDTH h=$HEIGHT
  python3 - "$work/Xvfb_screen0" "$x" "$y" "$w" "$h" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
header_size, = struct.unpack(">I", data[0:4])
width, height = struct.unpack(">II", data[16:24])
bits, line = struct.unpack(">II", data[44:52])
colours, = struct.unpack(">I", data[76:80])
pixels = data[header_size + colours * 12:]
x, y, w, h = map(int, sys.argv[2:6])
white = 0
for row in range(y + h // 3, y + 2 * h // 3):
    for col in range(x + w // 5, x + 4 * w // 5):
        at = row * line + col * bits // 8
        if min(pixels[at:at + 3]) > 200:
            white += 1
print(white)
PY
}

# Runs vqplay on FILE under LANG, checks its window, closes it with Esc and checks
# how it ended. Leaves its standard error in $work/err.
check() { # LANG FILE TITLE STATUS
  local lang=$1 file=$2 title=$3 status=$4 window= name white
  LANG=$lang "$vqplay" --audio none "$file" 2>"$work/err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --classname vqplay 2>/dev/null | head -1) || true
    [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $window ]] || fail "no window for $file under $lang: $(cat "$work/err")"
  name=$(xdotool getwindowname "$window")
  [[ $name == "$title" ]] || fail "window titled '$name' under $lang, not '$title'"
  # The reason is drawn once the window shows; wait for the server to show it.
  for _ in $(seq 100); do
    white=$(white_in_window "$window")
    ((white > 20)) && break
    sleep 0.1
  done
  ((white > 20)) || fail "no text in the video area for $file under $lang ($white white pixels)"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
  xdotool key Escape
  local ended=0
  wait "$pid" || ended=$?
  ((ended == status)) || fail "vqplay $file ended with $ended, not $status: $(cat "$work/err")"
}

mkdir "$work/folder.vqx"
head -c 4096 /dev/urandom >"$work/random.vqx"

check de_DE.UTF-8 "$work/missing.vqx" "Video Player" 2
grep -qx "vqplay: cannot play $work/missing.vqx: no such file" "$work/err" ||
  fail "standard error: $(cat "$work/err")"
check zh_CN.UTF-8 "$work/folder.vqx" "视频回放工具" 2
grep -qx "vqplay: cannot play $work/folder.vqx: it is a folder" "$work/err" ||
  fail "standard error: $(cat "$work/err")"
check en_US.UTF-8 "$work/random.vqx" "Video Player" 0
[[ $(grep -cx "vqplay: $work/random.vqx: not a recording" "$work/err") == 1 ]] ||
  fail "standard error: $(cat "$work/err")"
echo "vqplay refusals: all good"
