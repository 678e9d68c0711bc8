#!/usr/bin/env bash
# vqplay on a real X server with a window manager, through a folder of recordings:
# PageDown and PageUp open the next and the previous one, named in the title; --at
# opens the one holding a moment, and a moment none holds is refused in one line
# with exit status 2 once the window is closed. Judged by the window's title.
# Skips (77) where Xvfb, openbox or xdotool is not installed.
# usage: vqplay_day_test.sh VQPLAY DAY_FOLDER
set -euo pipefail
vqplay=$1 day_folder=$2 shots=

source "$(dirname "$0")/x_session.sh"
need_x_tools

# Three recordings of 30 s, 5 s apart: none goes on into the next by itself.
mapfile -t files < <("$day_folder" "$work/day" 30 5)
[[ ${#files[@]} == 3 ]] || fail "day_folder made ${#files[@]} files"
name() { echo "${files[$1]%%|*}"; }
first_time() { local rest=${files[$1]#*|}; echo "${rest%%|*}"; }

start_x_session

# Waits until the title of $window holds $1.
until_title() {
  local title=
  for _ in $(seq 150); do
    title=$(xdotool getwindowname "$window" 2>/dev/null) || true
    [[ $title == *"$1"* ]] && return 0
    sleep 0.2
  done
  fail "the title is \"$title\", not one with $1"
}

"$vqplay" --audio none "$work/day/$(name 0)" 2>"$work/pages.log" &
pids+=($!)
find_vqplay_window "${pids[-1]}" "$work/pages.log"
title=$(xdotool getwindowname "$window")
[[ $title != *"$(name 0)"* ]] || fail "a file opened alone is named in the title: $title"
xdotool key Next
until_title "$(name 1)"
xdotool key Next
until_title "$(name 2)"
xdotool key Next Prior
until_title "$(name 1)"
xdotool key Prior
until_title "$(name 0)"
xdotool key Escape
wait "${pids[-1]}" || fail "vqplay ended with status $?: $(cat "$work/pages.log")"
[[ ! -s $work/pages.log ]] || fail "vqplay printed: $(cat "$work/pages.log")"

# Five seconds into the second recording.
second=$(first_time 1)
moment=$(date -d "$second 5 seconds" '+%Y-%m-%d %H:%M:%S')
"$vqplay" --audio none --at "$moment" "$work/day" 2>"$work/at.log" &
pids+=($!)
find_vqplay_window "${pids[-1]}" "$work/at.log"
until_title "$(name 1)"
xdotool key Escape
wait "${pids[-1]}" || fail "vqplay --at ended with status $?: $(cat "$work/at.log")"

# Between the first recording's end and the second's start: none holds it.
gap=$(date -d "$second 2 seconds ago" '+%Y-%m-%d %H:%M:%S')
"$vqplay" --audio none --at "$gap" "$work/day" 2>"$work/gap.log" &
pids+=($!)
find_vqplay_window "${pids[-1]}" "$work/gap.log"
xdotool key Escape
status=0
wait "${pids[-1]}" || status=$?
[[ $status == 2 ]] || fail "vqplay --at a moment no recording holds ended with $status"
[[ $(wc -l <"$work/gap.log") == 1 && $(cat "$work/gap.log") == *"holds $gap"* ]] ||
  fail "vqplay --at a moment no recording holds printed: $(cat "$work/gap.log")"
echo "vqplay_day: PageDown and PageUp went through the folder, --at found the recording"
