#!/usr/bin/env bash
# The systemd user service as installed: systemd-analyze finds nothing wrong with it,
# with vqrecord found where systemd looks for a program named without a path (here,
# the one just built), and the options file it reads is where the example says.
# usage: vqrecord_service_test.sh SOURCE_DIR VQRECORD
set -euo pipefail
source_dir=$1
vqrecord=$(realpath "$2")
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
unit=$source_dir/resources/recorder/vqrecord.service
example=$source_dir/resources/recorder/vqrecord-service.conf

grep -qx 'ExecStart=vqrecord --no-window $VQRECORD_OPTIONS' "$unit" ||
    fail "ExecStart does not run vqrecord --no-window with the options: $(grep ExecStart "$unit")"
# systemd resolves a bare name in its own search path, where the package puts vqrecord.
[[ :$(systemd-path search-binaries-default): == *:/usr/bin:* ]] ||
    fail "/usr/bin is not where systemd looks: $(systemd-path search-binaries-default)"
sed "s|^ExecStart=vqrecord |ExecStart=$vqrecord |" "$unit" >"$work/vqrecord.service"

mkdir -p "$work/run" && chmod 700 "$work/run"
status=0
XDG_RUNTIME_DIR=$work/run HOME=$work systemd-analyze verify --user --man=no \
    "$work/vqrecord.service" >"$work/verify.log" 2>&1 || status=$?
cat "$work/verify.log"
((status == 0)) || fail "systemd-analyze verify: exit status $status"
[[ ! -s $work/verify.log ]] || fail "systemd-analyze verify has complaints"

grep -qx 'EnvironmentFile=-%h/.config/vqrecord/service.conf' "$unit" ||
    fail "the options file is not ~/.config/vqrecord/service.conf"
grep -q '^Restart=always$' "$unit" || fail "not restarted after a kill"
grep -q '~/.config/vqrecord/service.conf' "$example" || fail "the example names another file"
grep -q '^#VQRECORD_OPTIONS=' "$example" || fail "the example shows no options"
! grep -q '^VQRECORD_OPTIONS=' "$example" || fail "the example sets options of its own"
echo ok
