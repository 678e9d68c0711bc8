#!/usr/bin/env bash
# A private PulseAudio server for tests, with one null sink: what is played into the
# sink comes out of its monitor, which the recorder takes as a microphone.
#   eval "$(pulse_server.sh start DIR [SINK])"   # exports XDG_RUNTIME_DIR, PULSE_SERVER
#   pulse_server.sh stop DIR
# start exits 77 (skip) when pulseaudio is missing or does not come up.
set -euo pipefail
command=${1:?start or stop} dir=${2:?a folder of its own} sink=${3:-test}
runtime=$dir/runtime
case $command in
start)
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 77; }
  mkdir -p -m 700 "$runtime" "$dir/home"
  # -n: none of default.pa's hardware modules; as root it warns and runs in user mode.
  XDG_RUNTIME_DIR=$runtime HOME=$dir/home pulseaudio --daemonize=yes -n \
    --exit-idle-time=-1 --use-pid-file=yes \
    --load="module-null-sink sink_name=$sink" --load=module-native-protocol-unix \
    --log-target=file:"$dir/pulse.log" >&2 || { echo "pulseaudio did not start" >&2; exit 77; }
  # The daemon has forked; its socket shows when it listens (at most 10 s).
  for _ in $(seq 100); do
    [[ -S $runtime/pulse/native ]] && break
    sleep 0.1
  done
  [[ -S $runtime/pulse/native ]] || { echo "pulseaudio did not listen" >&2; exit 77; }
  echo "export XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/pulse/native"
  ;;
stop)
  pid=$(cat "$runtime/pulse/pid" 2>/dev/null || true)
  XDG_RUNTIME_DIR=$runtime HOME=$dir/home pulseaudio --kill 2>/dev/null || true
  # Returns once the daemon has gone (at most 10 s).
  for _ in $(seq 100); do
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  ;;
*)
  echo "usage: pulse_server.sh start|stop DIR [SINK]" >&2
  exit 2
  ;;
esac
