#!/usr/bin/env bash
# How much of a recording survives when vqrecord is stopped the hard way.
#   scripts/durability.sh VQRECORD VQX [KILLS] [TERMS]
# KILLS times (default 20): record from the test camera, SIGKILL at a random moment
# 0.3 to 4 s into the recording; the file must hold only whole, valid records except
# for at most one cut-off record at its end, and play to its last whole record.
# TERMS times (default 3): the same with SIGTERM, which must lose nothing: the file
# ends with a whole record and holds at least the picture that made it.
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
    for _ in $(seq 500); do  # up to 10 s on a busy machine
        compgen -G "$folder/*.vqx" >/dev/null && break
        sleep 0.02
    done
}

# Checks the one recording in $1 after an end by $2; sets records, lost (whole
# records cut off at the end: 0 or 1), tail (their bytes) and file.
judge() {
    local folder=$1 what=$2 files info end size drawn
    records=0 lost=0 tail=0 file=
    files=("$folder"/*.vqx)
    if [[ ${#files[@]} -ne 1 || ! -f ${files[0]} ]]; then
        fault "$what: expected one recording, found ${files[*]}"
        return
    fi
    file=${files[0]}
    info=$("$vqx" info "$file" 2>&1) || { fault "$what: vqx info: $info"; return; }
    end=$(field "$info" end)
    records=$(field "$info" records)
    size=$(stat -c %s "$file")
    case $end in
    eof) ;;
    truncated@*)
        # The record being written when the process died: its start is where the
        # reading stops, and nothing whole may follow it.
        tail=$((size - ${end#truncated@}))
        lost=1
        ;;
    *) fault "$what: the file ends with '$end'" ;;
    esac
    if ((records == 0)); then
        # Stopped before its first picture (a slow machine): only the header, which
        # vqx refuses to play as having no picture rather than as a broken file.
        [[ $("$vqx" play "$file" --fast --audio none 2>&1) == *'no picture to play' ]] ||
            fault "$what: a recording without records is not refused as empty"
        return
    fi
    drawn=$("$vqx" play "$file" --fast --audio none 2>/dev/null | sed -n 's/^drawn: //p')
    [[ $drawn == "$records" ]] || fault "$what: $records records, $drawn pictures played"
}

# Records into $work/$1, stops the recorder with signal $2 at a random moment
# $3 + [0, $4) ms after its file appears, then judges the file; sets at_ms.
record_then_stop() {
    local folder=$work/$1 status=0
    mkdir -p "$folder"
    start_recording "$folder"
    at_ms=$(($3 + RANDOM % $4))
    sleep "$(awk -v ms="$at_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill "-$2" "$pid"
    wait "$pid" 2>/dev/null || status=$?
    [[ $2 == KILL ]] || ((status == 0)) || fault "$1: exit status $status after SIG$2"
    judge "$folder" "$1"
}

max_lost=0
kill_records=0
for i in $(seq "$kills"); do
    record_then_stop "kill$i" KILL 300 3700
    echo "kill $i at ${at_ms} ms: $records records, $lost cut off ($tail bytes)"
    ((lost > max_lost)) && max_lost=$lost
    kill_records=$((kill_records + records))
done

for i in $(seq "$terms"); do
    record_then_stop "term$i" TERM 500 2500
    duration=$([[ -n $file ]] && field "$("$vqx" info "$file")" duration_ms)
    # The file exists only once a picture came, and a TERM drains the encoder into it,
    # so it holds at least that one. How many more depends on how the machine let the
    # recorder run; that every picture shown reaches the file is the capture thread
    # test's to check, exactly.
    ((lost == 0 && records >= 1)) ||
        fault "term $i: $records records in ${duration:-?} ms, $lost cut off"
    echo "term $i at ${at_ms} ms: $records records in ${duration:-?} ms, $lost cut off"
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
    kept=$(kv records)
    [[ $(kv exit) == 1 ]] || fault "full disk: exit status $(kv exit), expected 1"
    grep -q 'writing' <<<"$disk" || fault "full disk: no failure reported"
    [[ $(kv end) == eof || $(kv end) == truncated@* ]] || fault "full disk: file ends $(kv end)"
    ((${kept:-0} > 0)) || fault "full disk: nothing kept"
    [[ $(kv drawn) == "$(kv records)" ]] || fault "full disk: plays $(kv drawn) of $(kv records)"
fi

echo "durability: $kills kills ($kill_records records kept, at most $max_lost cut off)," \
    "$terms terms (none lost), $faults faults"
exit $((faults > 0))
