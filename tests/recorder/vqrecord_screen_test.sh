#!/usr/bin/env bash
# vqrecord under a real window manager (Xvfb + openbox): the dialog is centred on
# the work area by its whole size, the frame the window manager adds included.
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
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$vqrecord" --inside "$work"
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
echo ok
