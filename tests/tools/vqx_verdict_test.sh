#!/usr/bin/env bash
# Every vqx command that opens a recording judges it alike: a file no reader takes
# is refused by each with the same line, "vqx: FILE: REASON", and status 1, and
# nothing is written. A header without records is an empty recording: the commands
# that read it accept it, those that need a picture say there is none.
# usage: vqx_verdict_test.sh VQX
set -uo pipefail
vqx=$1
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$dir/run
mkdir -m 700 "$dir/run"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# $1 as four little-endian bytes.
le32() { local i; for i in 0 8 16 24; do printf "\\x$(printf %02x $(($1 >> i & 255)))"; done; }
# A copy of the recording $1 whose header gives the picture size $2 x $3.
sized() { head -c 1016 "$1"; le32 "$2"; le32 "$3"; tail -c +1025 "$1"; }

"$vqx" synth "$dir/a.vqx" --seconds 1 --size 320x240 >/dev/null || fail "synth"
head -c 500 "$dir/a.vqx" >"$dir/cut.vqx"
head -c 1024 "$dir/a.vqx" >"$dir/header-only.vqx"
{ printf 'H264'; tail -c +5 "$dir/a.vqx"; } >"$dir/tagless.vqx"
sized "$dir/a.vqx" 2132297804 973407689 >"$dir/absurd.vqx"
sized "$dir/a.vqx" -320 240 >"$dir/negative.vqx"
sized "$dir/a.vqx" 8194 240 >"$dir/wide.vqx"
sized "$dir/a.vqx" 320 0 >"$dir/no-height.vqx"
mkdir "$dir/folder.vqx"
cp "$dir/a.vqx" "$dir/unreadable.vqx"
chmod 000 "$dir/unreadable.vqx"

# Root reads a file of mode 000 anyway: run as root without the capabilities that
# let it, where that can be done.
as_user=()
if (($(id -u) == 0)); then
    if setpriv --bounding-set=-dac_override,-dac_read_search true 2>/dev/null; then
        as_user=(setpriv --bounding-set=-dac_override,-dac_read_search)
    else
        echo "SKIP: the unreadable file: running as root, and setpriv cannot drop the capabilities"
    fi
fi

# The commands with the words each needs around FILE; OUT is what it would write.
commands=(
    "info FILE"
    "check FILE"
    "units FILE OUT.h264"
    "play FILE --fast --audio none"
    "frame FILE --at 50 OUT.bmp"
    "thumbnail FILE OUT.png"
    "export FILE OUT.mp4 --quiet"
)
# Runs command $1 on file $2; sets status, err and out.
run() {
    local words=${1//FILE/$2}
    words=${words//OUT/$dir/out}
    rm -f "$dir"/out.*
    local runner=()
    [[ $2 == *unreadable* ]] && runner=("${as_user[@]}")
    # shellcheck disable=SC2086 # the words split on purpose
    out=$(timeout 60 "${runner[@]}" "$vqx" $words 2>"$dir/err")
    status=$?
    err=$(<"$dir/err")
}

refusals=(
    "missing.vqx:no such file"
    "folder.vqx:is a folder"
    "unreadable.vqx:permission denied"
    "cut.vqx:header is cut short"
    "tagless.vqx:not a recording"
    "absurd.vqx:picture size 2132297804x973407689 is not one a recorder writes"
    "negative.vqx:picture size -320x240 is not one a recorder writes"
    "wide.vqx:picture size 8194x240 is not one a recorder writes"
    "no-height.vqx:picture size 320x0 is not one a recorder writes"
)
for entry in "${refusals[@]}"; do
    file=${entry%%:*}
    reason=${entry#*:}
    [[ $file == unreadable.vqx && (($(id -u) == 0)) && ${#as_user[@]} == 0 ]] && continue
    for command in "${commands[@]}"; do
        # A folder is what export joins into one file: checked below.
        [[ $file == folder.vqx && $command == export* ]] && continue
        name="vqx ${command%% *} $file"
        run "$command" "$dir/$file"
        [[ $status == 1 ]] || fail "$name: status $status"
        [[ $err == "vqx: $dir/$file: $reason" ]] || fail "$name said: $err"
        [[ -z $out ]] || fail "$name printed: $out"
        ! compgen -G "$dir/out.*" >/dev/null || fail "$name wrote $(ls "$dir"/out.*)"
    done
done

# Export takes a folder as a day of recordings; this one holds none.
run "export FILE OUT.mp4 --quiet" "$dir/folder.vqx"
[[ $status == 1 && $err == "vqx export: $dir/folder.vqx: no recording to export" ]] ||
    fail "vqx export of an empty folder: $status: $err"
! compgen -G "$dir/out.*" >/dev/null || fail "vqx export of an empty folder wrote a file"

# The empty recording: read and checked as it is, H.264 or H.263; nothing to play,
# draw or export.
"$vqx" synth "$dir/cif.vqx" --seconds 1 --codec h263 --audio none >/dev/null || fail "synth h263"
head -c 1024 "$dir/cif.vqx" >"$dir/cif-header-only.vqx"
run "check FILE" "$dir/cif-header-only.vqx"
[[ $status == 0 && -z $err ]] || fail "vqx check of an empty H.263 recording: $status: $err"
for command in "info FILE" "check FILE" "units FILE OUT.h264"; do
    run "$command" "$dir/header-only.vqx"
    [[ $status == 0 && -z $err ]] || fail "vqx $command of an empty recording: $status: $err"
done
run "info FILE" "$dir/header-only.vqx"
grep -qx 'records: 0' <<<"$out" && grep -qx 'end: eof' <<<"$out" ||
    fail "vqx info of an empty recording: $out"
for command in "play FILE --fast --audio none" "frame FILE --at 50 OUT.bmp" \
    "thumbnail FILE OUT.png" "export FILE OUT.mp4 --quiet"; do
    run "$command" "$dir/header-only.vqx"
    name="vqx ${command%% *} of an empty recording"
    [[ $status == 1 ]] || fail "$name: status $status"
    [[ $err == "vqx ${command%% *}: $dir/header-only.vqx: no picture to "* ]] ||
        fail "$name said: $err"
    ! compgen -G "$dir/out.*" >/dev/null || fail "$name wrote $(ls "$dir"/out.*)"
done

# A width of 0 gives no size: readers keep the one they know, so the file is sound.
sized "$dir/a.vqx" 0 480 >"$dir/no-size.vqx"
for command in "info FILE" "check FILE" "units FILE OUT.h264" "play FILE --fast --audio none" \
    "frame FILE --at 50 OUT.bmp" "thumbnail FILE OUT.png" "export FILE OUT.mp4 --quiet"; do
    run "$command" "$dir/no-size.vqx"
    [[ $status == 0 ]] || fail "vqx ${command%% *} of a header without a size: $status: $err"
done

# Records whose pictures all fail to decode: play says so, like the others.
{
    head -c 1024 "$dir/a.vqx"
    # Each record's header with its video part zeroed past the unit length.
    at=1024
    size=$(stat -c %s "$dir/a.vqx")
    while ((at < size)); do
        video=$(od -A n -t u4 -j $((at + 24)) -N 4 "$dir/a.vqx" | tr -d ' ')
        head -c $((at + 36)) "$dir/a.vqx" | tail -c 36
        head -c $((video - 4)) /dev/zero
        at=$((at + 32 + video))
    done
} >"$dir/undecodable.vqx"
run "info FILE" "$dir/undecodable.vqx"
grep -qx 'end: eof' <<<"$out" || fail "the undecodable fixture is not whole: $out"
run "play FILE --fast --audio none" "$dir/undecodable.vqx"
[[ $status == 1 && $err == "vqx play: $dir/undecodable.vqx: no picture could be decoded" ]] ||
    fail "vqx play of undecodable pictures: $status: $err"

((failures == 0)) && echo "vqx verdict: all passed"
exit $((failures > 0))
