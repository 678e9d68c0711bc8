# Sourced by a test script, with $src the source tree: a private PulseAudio server
# with its null sink "test" (pulse_server.sh) in a fresh folder $work, both gone at
# exit; `server stop|start "$work"` for the test's own use; fail counts failures.
# Exits 77 (skip) when the server cannot start.
work=$(mktemp -d)
server() { bash "$src/tests/support/pulse_server.sh" "$@"; }
trap 'server stop "$work"; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

start=$(server start "$work") || exit $?
eval "$start"
