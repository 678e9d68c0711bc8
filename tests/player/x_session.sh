# Sourced by the tests that drive vqplay on a real X server with a window manager:
# Xvfb, whose screen is a file in $work (a screenshot is a copy of it), openbox, and
# the looks at the screen that wait for it to move or rest. Makes $work, removed at
# the end with every process in the array pids killed, last first.

work=$(mktemp -d)
pids=()
# Under the sanitizers a program that used a leak suppression (D-Bus's, from the window
# system) lists it at exit; the tests read what vqplay itself says on standard error.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0"
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need_x_tools() {
  local tool
  for tool in Xvfb openbox xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
}

start_x_session() {
  # -noreset: a server resets when its last client leaves, as the probe below does,
  # and may refuse the next one meanwhile.
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -fbdir "$work" -nolisten tcp \
    3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  [[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(head -1 "$work/display")
  export XDG_RUNTIME_DIR=$work HOME=$work
  unset QT_QPA_PLATFORM
  # On a loaded machine openbox has been seen to find no display just after the number
  # was given: wait until the server takes a connection, and try openbox twice.
  for _ in $(seq 100); do
    xdotool getmouselocation >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool getmouselocation >/dev/null 2>&1 || fail "Xvfb takes no connection: $(cat "$work/xvfb.log")"
  start_window_manager || start_window_manager ||
    fail "openbox did not start: $(cat "$work/openbox.log")"
}

# Starts openbox and waits until it has published its desktops: a window mapped before
# that may be left unshown. False when openbox ended or never got that far.
start_window_manager() {
  local wm
  openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
  for _ in $(seq 300); do
    xdotool get_desktop >/dev/null 2>&1 && return 0
    kill -0 "$wm" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The visible vqplay window of the process $1, focused, in $window; $2 is its log.
find_vqplay_window() {
  local pid=$1 log=$2 state
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --pid "$pid" --classname vqplay 2>>"$work/xdotool.log" |
      head -1) || true
    [[ -n $window ]] && break
    sleep 0.2
  done
  if [[ -z $window ]]; then
    kill -0 "$pid" 2>/dev/null && state=running || state=ended
    fail "no vqplay window appeared (vqplay $state; windows: $(xdotool search --classname . 2>&1 | tr '\n' ' ')): $(cat "$log" "$work/xdotool.log")"
  fi
  # Keys go to the focused window, as the window manager gives it.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window"
}

n=0
shot() {  # leaves the screenshot's file in $last
  n=$((n + 1))
  last=$work/shot$n.xwd
  cp "$work/Xvfb_screen0" "$last"
  [[ -z ${shots:-} ]] || cp "$last" "$shots/$n-$1.xwd"
}
# Two screenshots ${2:-0.5} seconds apart; true when they are equal.
still() {
  local first
  shot "$1"
  first=$last
  sleep "${2:-0.5}"
  shot "$1"
  cmp -s "$first" "$last"
}

# Up to 20 looks until the screen moves (moves), or comes to rest (rests).
until_screen() {
  local want=$1 label=$2
  for _ in $(seq 20); do
    if still "$label"; then
      [[ $want == rests ]] && return 0
    else
      [[ $want == moves ]] && return 0
    fi
  done
  return 1
}
