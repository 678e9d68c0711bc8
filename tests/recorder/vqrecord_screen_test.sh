#!/usr/bin/env bash
# vqrecord under a real window manager (Xvfb + openbox): the dialog is centred on
# the work area by its whole size, the frame the window manager adds included; and
# its folder button tells on screen of an opener that fails, which stays silent.
# Skips (77) where Xvfb, openbox or the X tools are not installed.
# usage: vqrecord_screen_test.sh VQRECORD
set -euo pipefail
vqrecord=$1

if [[ ${2:-} != --inside ]]; then
    for tool in Xvfb xvfb-run openbox xdotool xprop xwininfo; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM
    # The server keeps its screen in a file in $work, which changes when the screen does.
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -fbdir $work" \
        bash "$0" "$vqrecord" --inside "$work"
fi
work=$3

fail() { echo "FAIL: $*" >&2; exit 1; }
# The numbers of an X property, comma-separated after " = ".
numbers() { sed -n 's/^[^=]*= //p' | tr -d ' ' | tr ',' ' '; }

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
app=
trap 'kill "$app" "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 400); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done

"$vqrecord" --camera test --folder "$work/rec" >/dev/null &
app=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -n 1)
[[ -n $window ]] || fail "no dialog appeared"

# Looks until the window manager has framed it and it stands centred, since the
# dialog centres itself again once framed, whenever that comes on a loaded machine.
place() {
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | numbers || true)
    [[ -n $extents ]] || return 1
    read -r left right top bottom <<<"$extents"
    read -r x y <<<"$(xwininfo -id "$window" | sed -n 's/^ *Absolute upper-left [XY]: *//p' | tr '\n' ' ')"
    width=$(xwininfo -id "$window" | sed -n 's/^ *Width: *//p')
    height=$(xwininfo -id "$window" | sed -n 's/^ *Height: *//p')
    read -r area_x area_y area_w area_h _ <<<"$(xprop -root _NET_WORKAREA | numbers)"
    outer_x=$((x - left)) outer_y=$((y - top))
    outer_w=$((width + left + right)) outer_h=$((height + top + bottom))
    want_x=$(((area_x + area_w - outer_w) / 2))
    want_y=$(((area_y + area_h - outer_h) / 2))
    [[ $outer_x,$outer_y == "$want_x,$want_y" ]]
}
centred=
for _ in $(seq 200); do
    place && { centred=yes; break; }
    sleep 0.1
done
[[ -n $extents ]] || fail "the window manager never framed the dialog"
echo "frame ${outer_w}x${outer_h} at $outer_x,$outer_y (extents $left $right $top $bottom)," \
    "work area ${area_w}x${area_h}; centred: $want_x,$want_y"
((top + bottom > 0)) || fail "openbox added no frame: nothing is tested"
[[ -n $centred ]] || fail "not centred by its whole size"

kill -TERM "$app"
wait "$app" || fail "exit status $? after SIGTERM"
app=

echo "== the folder button with an opener that fails"
# As xdg-open without a file browser: complaints on both outputs, then failure.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho opener says\necho opener says >&2\nexit 3\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
# No camera: the black background, where the status line shows.
PATH=$work/bin:$PATH "$vqrecord" --camera /dev/vq-no-such-camera --folder "$work/rec" \
    >"$work/out" 2>"$work/err" &
app=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -n 1)
[[ -n $window ]] || fail "no dialog appeared"
top=$(xwininfo -id "$window" | sed -n 's/^ *Absolute upper-left Y: *//p')
# The screen's rows where the dialog's status line is drawn, 40 from its row 220: the
# last 1024 x 768 x 4 bytes of the server's file are its pixels.
status_rows() {
    local pixels=$(($(stat -c %s "$work/Xvfb_screen0") - 1024 * 768 * 4))
    dd if="$work/Xvfb_screen0" iflag=skip_bytes,count_bytes skip=$((pixels + (top + 220) * 4096)) \
        count=$((40 * 4096)) 2>/dev/null | md5sum
}
# The pointer, which this server draws into its screen, rests on the folder button.
xdotool mousemove --window "$window" 397 498
# The status line at rest: the failed connection told.
settled=
for _ in $(seq 100); do
    before=$(status_rows)
    sleep 0.2
    [[ $(status_rows) == "$before" ]] && { settled=yes; break; }
done
[[ -n $settled ]] || fail "the screen never came to rest"
xdotool click 1
told=
for _ in $(seq 200); do
    [[ $(status_rows) != "$before" ]] && { told=yes; break; }
    sleep 0.05
done
[[ -n $told ]] || fail "the dialog did not tell of the failed opener"
kill -TERM "$app"
wait "$app" || fail "exit status $? after SIGTERM"
app=
! grep -q "opener says" "$work/out" "$work/err" ||
    fail "the opener's output reached ours: $(cat "$work/out" "$work/err")"
echo ok
