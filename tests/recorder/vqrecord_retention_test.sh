#!/usr/bin/env bash
# vqrecord --keep-days and --keep-free on real folders: only recordings go, oldest
# first, each said on standard output; never the one being written, nothing else.
# --keep-free runs on a small tmpfs (mounted as root, or in a user namespace) that
# the recording would fill: old recordings must go while it records, so that its
# writing never fails. Skipped (77) where no tmpfs can be mounted.
# usage: vqrecord_retention_test.sh VQRECORD VQX
set -uo pipefail
vqrecord=$(realpath "$1")
vqx=$(realpath "$2")

source "$(dirname "${BASH_SOURCE[0]}")/private_home.sh"

# A real recording to copy under old names: 3 s of the synthetic camera.
"$vqx" synth "$work/old.vqx" --seconds 3 >/dev/null || fail "vqx synth"

# The "deleted PATH" lines of $1 must be exactly the paths after it, in that order.
expect_deleted() {
    local said
    said=$(sed -n 's/^deleted //p' "$1")
    shift
    [[ $said == "$(printf '%s\n' "$@" | sed '/^$/d')" ]] ||
        fail "deleted, in this order: [$said]; expected: [$*]"
}

# The recording vqrecord named last on its standard output $1: there, complete.
made_recording() {
    local file
    file=$(grep -v '^deleted ' "$1" | tail -1)
    [[ -f $file ]] || fail "the recording '$file' is not there"
    "$vqx" check "$file" >/dev/null || fail "vqx check rejects $file"
    echo "$file"
}

# ---- --keep-days, in an ordinary folder ----------------------------------------
days=$work/days
mkdir -p "$days"
recent=$(date -d '-2 hours' +%Y%m%d%H%M%S).vqx
old1=$(date -d '-3 days' +%Y%m%d%H%M%S).vqx
for name in 20200101000000-2.vqx 20200101000000.vqx "$old1" "$recent"; do
    cp "$work/old.vqx" "$days/$name"
done
"$vqrecord" --camera test --record 1 --keep-days 2 --folder "$days" >"$work/days.out" \
    2>"$work/days.err" || fail "--keep-days: exit $? ($(cat "$work/days.err"))"
[[ ! -s $work/days.err ]] || fail "--keep-days: stderr: $(cat "$work/days.err")"
expect_deleted "$work/days.out" "$days/20200101000000.vqx" "$days/20200101000000-2.vqx" \
    "$days/$old1"
[[ -f $days/$recent ]] || fail "--keep-days deleted a recording of two hours ago"
made_recording "$work/days.out" >/dev/null
echo "keep-days: $(grep -c '^deleted ' "$work/days.out") old recordings deleted"

# ---- --keep-free, on a file system of its own ----------------------------------
# Prints what it finds as KEY=VALUE lines; 77 when no tmpfs can be mounted.
keep_free() {
    local mnt=$1 out=$2
    mount -t tmpfs -o size=400k vqkeep "$mnt" || return 77
    # Old recordings, two of one second, in no order on disk; files that only look
    # like recordings; a folder named like one with one inside; a link named like
    # one, to a recording outside.
    for name in 20200105000000.vqx 20200101000000-2.vqx 20200103000000.vqx \
        20200101000000.vqx 20200104000000.vqx 20200102000000.vqx; do
        cp "$work/old.vqx" "$mnt/$name"
    done
    head -c 16000 /dev/urandom >"$mnt/notes.vqx"
    head -c 16000 /dev/urandom >"$mnt/20200101000000.vqx.part"
    mkdir "$mnt/20190101000000.vqx"
    cp "$work/old.vqx" "$mnt/20190101000000.vqx/20190101000000.vqx"
    cp "$work/old.vqx" "$work/20180101000000.vqx"
    ln -s "$work/20180101000000.vqx" "$mnt/20180101000000.vqx"
    sha256sum "$mnt/notes.vqx" "$mnt/20200101000000.vqx.part" \
        "$mnt/20190101000000.vqx/20190101000000.vqx" "$work/20180101000000.vqx" >"$work/others.sum"
    echo "free_at_start=$(df -B1 --output=avail "$mnt" | tail -1)"
    "$vqrecord" --camera test --record 12 --keep-free 30% --folder "$mnt" >"$out" 2>"$out.err"
    echo "exit=$?"
    echo "free_at_end=$(df -B1 --output=avail "$mnt" | tail -1)"
    sha256sum --quiet -c "$work/others.sum" >/dev/null 2>&1 && echo "others=kept"
    [[ -L $mnt/20180101000000.vqx ]] && echo "link=kept"
    ls "$mnt" | sed 's/^/left=/'
    file=$(grep -v '^deleted ' "$out" | tail -1)
    echo "records=$("$vqx" info "$file" | sed -n 's/^records: //p')"
    "$vqx" check "$file" >/dev/null && echo "check=ok"
    umount "$mnt"
}
mkdir -p "$work/mnt"
export -f keep_free
export vqrecord vqx work
if [[ $(id -u) == 0 ]]; then
    found=$(keep_free "$work/mnt" "$work/free.out")
else
    found=$(unshare -rm bash -c 'keep_free "$1" "$2"' _ "$work/mnt" "$work/free.out" 2>/dev/null)
fi
status=$?
if ((status == 77)) || [[ -z $found ]]; then
    echo "keep-free: skipped (no tmpfs could be mounted here)"
    exit 77
fi
echo "$found" | sed 's/^/keep-free: /'
cat "$work/free.out.err" >&2
kv() { sed -n "s/^$1=//p" <<<"$found" | head -1; }
[[ $(kv exit) == 0 ]] || fail "--keep-free: exit status $(kv exit): $(cat "$work/free.out.err")"
[[ ! -s $work/free.out.err ]] || fail "--keep-free: stderr: $(cat "$work/free.out.err")"
[[ $(kv others) == kept ]] || fail "--keep-free changed a file that is no recording"
[[ $(kv link) == kept ]] || fail "--keep-free deleted the link named like a recording"
[[ $(kv check) == ok ]] || fail "--keep-free: the recording made is damaged"
# Oldest first, the plain name before its -2; the reserve, 30 % of 400 KiB, takes two at the
# start, and the 12 s recording (over 150 KiB, more than they freed) more while it is
# written.
mnt=$work/mnt
order=("$mnt/20200101000000.vqx" "$mnt/20200101000000-2.vqx" "$mnt/20200102000000.vqx"
    "$mnt/20200103000000.vqx" "$mnt/20200104000000.vqx" "$mnt/20200105000000.vqx")
deleted=$(grep -c '^deleted ' "$work/free.out")
((deleted >= 3)) || fail "--keep-free deleted $deleted recordings, none while recording"
expect_deleted "$work/free.out" "${order[@]:0:deleted}"
written=$(grep -v '^deleted ' "$work/free.out" | tail -1)
grep -qx "deleted $written" "$work/free.out" && fail "the recording being written was deleted"
grep -qx "left=$(basename "$written")" <<<"$found" || fail "the recording made is gone"
echo "keep-free: $deleted deleted, $(kv records) records written, no write failed"

# ---- nothing may go: the full disk as without the option -----------------------
full_disk() {
    local mnt=$1 out=$2
    mount -t tmpfs -o size=48k vqfull "$mnt" || return 77
    head -c 30000 /dev/urandom >"$mnt/notes.vqx"
    "$vqrecord" --camera test --record 4 --size 640x480 --keep-free 1M --folder "$mnt" \
        >"$out" 2>"$out.err"
    echo "exit=$?"
    [[ -f $mnt/notes.vqx ]] && echo "notes=kept"
    umount "$mnt"
}
export -f full_disk
if [[ $(id -u) == 0 ]]; then
    found=$(full_disk "$work/mnt" "$work/full.out")
else
    found=$(unshare -rm bash -c 'full_disk "$1" "$2"' _ "$work/mnt" "$work/full.out" 2>/dev/null)
fi
kv() { sed -n "s/^$1=//p" <<<"$found" | head -1; }
[[ $(kv exit) == 1 ]] || fail "a full disk with nothing to delete: exit $(kv exit), expected 1"
grep -q 'writing a recording' "$work/full.out.err" || fail "the full disk was not said"
[[ $(kv notes) == kept ]] || fail "a file that is no recording was deleted"
! grep -q '^deleted ' "$work/full.out" || fail "deleted something with nothing to delete"
echo "full disk: nothing deleted, the failure said, exit status 1"
