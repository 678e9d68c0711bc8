#!/usr/bin/env bash
# The demo: vqrecord records five seconds from the built-in test camera, vqx shows
# what the recording holds, and vqplay (when it has been built) plays it back.
# On a desktop the windows appear on it; without a display they run on a virtual
# X server (xvfb-run), or on Qt's offscreen platform when there is none.
set -euo pipefail
build=${1:-build}
seconds=${VQ_DEMO_SECONDS:-5}
out=${VQ_DEMO_DIR:-$PWD/demo-recordings}
mkdir -p "$out"

# Runs a Qt program where it can be seen, or where it can at least run.
run_gui() {
    if [[ -n ${DISPLAY:-} ]]; then
        "$@"
    elif command -v xvfb-run >/dev/null; then
        xvfb-run -a "$@"
    else
        QT_QPA_PLATFORM=offscreen "$@"
    fi
}

# Only what this run records, even when the folder holds older recordings.
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
echo "recording ${seconds} s from the test camera into $out"
run_gui "$build/recorder/vqrecord" --camera test --record "$seconds" --folder "$out"
file=$(find "$out" -maxdepth 1 -name '*.vqx' -newer "$stamp" | sort | tail -n 1)
[[ -n $file ]] || { echo "demo: no recording was made" >&2; exit 1; }

echo "recorded $file"
"$build/tools/vqx" info "$file"
"$build/tools/vqx" check "$file" && echo "check: ok"

player="$build/player/ui/vqplay"
shooter="$build/tests/player/vqplay_screen_check"
if [[ -x $player ]]; then
    if [[ -n ${DISPLAY:-} ]]; then
        echo "playing it: close the player to end the demo"
        "$player" "$file"
    elif command -v xvfb-run >/dev/null && [[ -x $shooter ]]; then
        # No display: play it on a virtual X server and keep what the screen showed.
        shot="$out/$(basename "${file%.vqx}")-vqplay.png"
        echo "playing it on a virtual X server"
        (unset QT_QPA_PLATFORM; xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
            "$shooter" --layout phone --save "$shot" -- "$player" --audio none "$file") || true
        [[ -f $shot ]] && echo "screenshot of vqplay playing it: $shot"
    else
        echo "playing it without a display for $((seconds + 3)) s"
        timeout --signal=TERM $((seconds + 3)) bash -c "$(declare -f run_gui); run_gui \"\$@\"" \
            _ "$player" --audio none "$file" || true
    fi
fi
