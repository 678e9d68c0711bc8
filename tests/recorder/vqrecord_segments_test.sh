#!/usr/bin/env bash
# vqrecord --segment 1 in real time on the test camera: a recording of 130 s crosses
# two or three minute boundaries, so it must leave three or four files, each
# complete, and the pictures run on from each file to the next.
# usage: vqrecord_segments_test.sh VQRECORD VQX SEGMENT_FILES_CHECK
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
(($# == 3)) || fail "usage: $0 VQRECORD VQX SEGMENT_FILES_CHECK"
vqrecord=$1 vqx=$2 check=$3

# Nothing may land in the real home folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$vqrecord" --camera test --record 130 --segment 1 --folder "$work/rec" >"$work/out" ||
    fail "exit status $?"
mapfile -t printed <"$work/out"
mapfile -t present < <(ls "$work/rec"/*.vqx)
echo "${#printed[@]} files: ${printed[*]##*/}"
((${#printed[@]} >= 3 && ${#printed[@]} <= 4)) || fail "${#printed[@]} files for 130 s"
[[ $(printf '%s\n' "${printed[@]}" | sort) == $(printf '%s\n' "${present[@]}" | sort) ]] ||
    fail "standard output names ${printed[*]}, the folder holds ${present[*]}"
for f in "${printed[@]}"; do
    "$vqx" check "$f" >/dev/null || fail "vqx check rejects $f"
done
"$check" 1 "${printed[@]}" || fail "the files do not join up"
# The files between the first and the last hold a whole minute each.
for f in "${printed[@]:1:${#printed[@]}-2}"; do
    [[ $("$vqx" info "$f" | sed -n 's/^last_time: .*:\([0-9][0-9]\)$/\1/p') == 59 ]] ||
        fail "$f does not run to the end of its minute"
done
echo "segments: ${#printed[@]} files, each checked, joined without a gap"
