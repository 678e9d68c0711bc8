#!/usr/bin/env bash
# The damaged recordings of tests/data/bad-recordings through the programs a user
# runs: vqx check, vqx play and vqx export give the outcome of outcomes.tsv, an
# error as one line with status 1 or 2; vqplay keeps running on each until it is told to stop.
# Paths that are not recordings: a folder, a FIFO, a path of 300 characters.
# usage: bad_recordings_cli_test.sh VQX VQPLAY CORPUS
set -uo pipefail
vqx=$1
vqplay=$2
corpus=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$work/run"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# $1: what ran; $2: its status; $3: its stderr. One line, status 1 or 2.
expect_one_line_error() {
    if (($2 != 1 && $2 != 2)); then fail "$1 exited $2"; fi
    [[ -n $3 && $(wc -l <<<"$3") == 1 ]] || fail "$1 said: $3"
}

vqplay_pids=()
while IFS=$'\t' read -r file check play _ exported; do
    [[ $file == \#* || -z $file ]] && continue
    path=$corpus/$file
    err=$(timeout 20 "$vqx" check "$path" 2>&1 >/dev/null)
    rc=$?
    if [[ $check == ok ]]; then
        ((rc == 0)) || fail "vqx check $file: $rc $err"
    else
        expect_one_line_error "vqx check $file" "$rc" "$err"
    fi
    out=$(timeout 20 "$vqx" play "$path" --fast --audio none 2>"$work/err")
    rc=$?
    if [[ $play == error ]]; then
        expect_one_line_error "vqx play $file" "$rc" "$(<"$work/err")"
    else
        drawn=$(sed -n 's/^drawn: //p' <<<"$out")
        ((rc == 0)) && [[ $drawn == "$play" ]] || fail "vqx play $file: status $rc, drew '$drawn'"
    fi
    # What the player plays goes into the file; damage is named in one line, status 1.
    rm -f "$work/out.mp4"
    err=$(timeout 20 "$vqx" export "$path" "$work/out.mp4" --quiet 2>&1 >/dev/null)
    rc=$?
    if [[ $exported == error ]]; then
        expect_one_line_error "vqx export $file" "$rc" "$err"
        [[ ! -e $work/out.mp4 ]] || fail "vqx export $file wrote a file"
    else
        pictures=$(ffprobe -v error -count_packets -select_streams v:0 \
            -show_entries stream=nb_read_packets -of csv=p=0 "$work/out.mp4" 2>/dev/null)
        [[ "$pictures, exit $rc" == "$exported" ]] ||
            fail "vqx export $file: $pictures pictures, exit $rc: $err"
        ((rc == 0)) || expect_one_line_error "vqx export $file" "$rc" "$err"
    fi
    "$vqplay" "$path" >/dev/null 2>"$work/$file.vqplay-err" &
    vqplay_pids+=("$!:$file")
done <"$corpus/outcomes.tsv"

# Long enough for every file to be read to its end; then each must still be there
# and stop on SIGTERM, not on a fault of its own.
sleep 3
for entry in "${vqplay_pids[@]}"; do
    pid=${entry%%:*}
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        wait "$pid"
        rc=$?
        ((rc == 143)) || fail "vqplay ${entry#*:}: status $rc after SIGTERM"
    else
        wait "$pid"
        fail "vqplay ${entry#*:} ended by itself with status $?"
    fi
done

# A file shown as invalid is not decoded: no decoder complains about its pictures.
for file in absurd-picture-size.vqx upper-case-tag.vqx; do
    ! grep -q 'Picture size' "$work/$file.vqplay-err" ||
        fail "vqplay decoded $file: $(grep -c 'Picture size' "$work/$file.vqplay-err") complaints"
done

# Not recordings: the programs refuse them in one line.
mkdir "$work/folder.vqx"
mkfifo "$work/pipe.vqx"
long=$work/$(printf 'd%.0s' $(seq 120))/$(printf 'e%.0s' $(seq 120))
mkdir -p "$long"
cp "$corpus/truncated-last-record.vqx" "$long/$(printf 'f%.0s' $(seq 60)).vqx"
long_file=$(echo "$long"/*.vqx)
((${#long_file} >= 300)) || fail "the long path has only ${#long_file} characters"
# vqplay names the reason in one line of its own and shows it in its window until
# that is closed, so the timeout ends it. (The offscreen platform adds its warnings.)
for path in "$work/folder.vqx" "$work/pipe.vqx" "$long_file"; do
    err=$(timeout 10 "$vqplay" "$path" 2>&1 >/dev/null)
    rc=$?
    [[ $rc == 124 && $(grep -c '^vqplay' <<<"$err") == 1 &&
        $(grep '^vqplay' <<<"$err") == "vqplay: cannot play $path: "* ]] ||
        fail "vqplay ${path:0:40}...: status $rc: $err"
done
for path in "$work/folder.vqx" "$work/pipe.vqx"; do
    for command in check play; do
        err=$(timeout 10 "$vqx" "$command" "$path" 2>&1 >/dev/null)
        expect_one_line_error "vqx $command ${path##*/}" $? "$err"
    done
    err=$(timeout 10 "$vqx" export "$path" "$work/not.mp4" 2>&1 >/dev/null)
    expect_one_line_error "vqx export ${path##*/}" $? "$err"
done
# The check has no length limit; the player keeps 252 characters, so play refuses.
err=$(timeout 20 "$vqx" check "$long_file" 2>&1 >/dev/null)
expect_one_line_error "vqx check of a 300-character path" $? "$err"
grep -q 'truncated record' <<<"$err" || fail "vqx check of a 300-character path: $err"
err=$(timeout 20 "$vqx" play "$long_file" --fast --audio none 2>&1 >/dev/null)
expect_one_line_error "vqx play of a 300-character path" $? "$err"

((failures == 0)) && echo "bad recordings: all passed"
exit $((failures > 0))
