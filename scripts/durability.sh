#!/usr/bin/env bash
# How much of a recording survives when vqrecord is stopped the hard way.
#   scripts/durability.sh VQRECORD VQX [KILLS] [TERMS]
# KILLS times (default 20): record from the test camera, SIGKILL at a random moment
# 0.3 to 4 s into the recording; the file must hold only whole, valid records except
# for at most one cut-off record at its end, and play to its last whole record.
# TERMS times (default 3): the same with SIGTERM, which must lose nothing.
# Then a full disk: a 48 KiB file system (tmpfs, mounted directly as root or in a
# user namespace) must stop the writing with the failure shown, keep what was
# written and end the unattended recording with exit status 1.
# Prints one line per run and a `durability:` summary; exits non-zero on any fault.
set -uo pipefail
vqrecord=$(realpath "$1")
vqx=$(realpath "$2")
kills=${3:-20}
terms=${4:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
faults=0
fault() { echo "FAULT: $*"; faults=$((faults + 1)); }

field() { sed -n "s/^$2: //p" <<<"$1"; }

# Starts vqrecord into $1 and waits until its recording file exists; sets pid.
start_recording() {
    local folder=$1
    "$vqrecord" --camera test --record 30 --folder "$folder" >/dev/null 2>"$folder.err" &
    pid=$!
    for _ in $(seq 200); do
        compgen -G "$folder/*.vqx" >/dev/null && break
        sleep 0.02
    done
}

# Checks the one recording in $1 after an end by signal $2; prints
# "RECORDS LOST_AT_END TAIL_BYTES" for the summary.
judge() {
    local folder=$1 signal=$2 files info end size records tail=0 lost=0 drawn
    files=("$folder"/*.vqx)
    if [[ ${#files[@]} -ne 1 || ! -f ${files[0]} ]]; then
        fault "$signal: expected one recording, found ${files[*]}"
        return
    fi
    info=$("$vqx" info "${files[0]}" 2>&1) || { fault "$signal: vqx info: $info"; return; }
    end=$(field "$info" end)
    records=$(field "$info" records)
    size=$(stat -c %s "${files[0]}")
    case $end in
    eof) ;;
    truncated@*)
        # The record being written when the process died: its start is where the
        # reading stops, and nothing whole may follow it.
        tail=$((size - ${end#truncated@}))
        lost=1
        ;;
    *) fault "$signal: the file ends with '$end'" ;;
    esac
    drawn=$("$vqx" play "${files[0]}" --fast --audio none 2>/dev/null | sed -n 's/^drawn: //p')
    [[ $drawn == "$records" ]] || fault "$signal: $records records, $drawn pictures played"
    echo "$records $lost $tail"
}

max_lost=0
kill_records=0
for i in $(seq "$kills"); do
    folder=$work/kill$i
    mkdir -p "$folder"
    start_recording "$folder"
    at_ms=$((300 + RANDOM % 3700))
    sleep "$(awk -v ms="$at_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    read -r records lost tail < <(judge "$folder" "kill $i")
    echo "kill $i at ${at_ms} ms: ${records:-?} records, ${lost:-?} cut off (${tail:-?} bytes)"
    ((${lost:-0} > max_lost)) && max_lost=$lost
    kill_records=$((kill_records + ${records:-0}))
done

for i in $(seq "$terms"); do
    folder=$work/term$i
    mkdir -p "$folder"
    start_recording "$folder"
    at_ms=$((500 + RANDOM % 2500))
    sleep "$(awk -v ms="$at_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -TERM "$pid"
    wait "$pid" || fault "term $i: exit status $?"
    read -r records lost tail < <(judge "$folder" "term $i")
    info=$("$vqx" info "$folder"/*.vqx)
    duration=$(field "$info" duration_ms)
    # The test camera gives about 18 pictures a second; a recording that lost the
    # encoder's held-back pictures at the end would fall short of 15.
    ((lost == 0 && records * 1000 >= duration * 15)) ||
        fault "term $i: $records records in $duration ms, $lost cut off"
    echo "term $i at ${at_ms} ms: $records records in $duration ms, ${lost} cut off"
done

# The full disk, in a file system of its own.
full_disk() {
    local mnt=$1
    mount -t tmpfs -o size=48k vqfull "$mnt" || return 77
    "$vqrecord" --camera test --record 10 --size 640x480 --folder "$mnt" 2>"$mnt.err"
    echo "exit=$?"
    cat "$mnt.err"
    for f in "$mnt"/*.vqx; do
        echo "size=$(stat -c %s "$f")"
        "$vqx" info "$f" | sed -n 's/^\(records\|end\|duration_ms\): /\1=/p'
        echo "drawn=$("$vqx" play "$f" --fast --audio none 2>/dev/null | sed -n 's/^drawn: //p')"
    done
    umount "$mnt"
}
mkdir -p "$work/full"
export -f full_disk
export vqrecord vqx
if [[ $(id -u) == 0 ]]; then
    disk=$(full_disk "$work/full")
else
    disk=$(unshare -rm bash -c 'full_disk "$1"' _ "$work/full" 2>&1)
fi
disk_status=$?
if ((disk_status == 77)) || [[ -z $disk ]]; then
    echo "full disk: skipped (no tmpfs could be mounted here)"
else
    echo "$disk" | sed 's/^/full disk: /'
    kv() { sed -n "s/^$1=//p" <<<"$disk" | head -1; }
    [[ $(kv exit) == 1 ]] || fault "full disk: exit status $(kv exit), expected 1"
    grep -q 'writing' <<<"$disk" || fault "full disk: no failure reported"
    [[ $(kv end) == eof || $(kv end) == truncated@* ]] || fault "full disk: file ends $(kv end)"
    (($(kv records) > 0)) || fault "full disk: nothing kept"
    [[ $(kv drawn) == "$(kv records)" ]] || fault "full disk: plays $(kv drawn) of $(kv records)"
fi

echo "durability: $kills kills ($kill_records records kept, at most $max_lost cut off)," \
    "$terms terms (none lost), $faults faults"
exit $((faults > 0))
