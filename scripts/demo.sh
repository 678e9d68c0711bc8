#!/usr/bin/env bash
# The demo: ten seconds from the synthetic camera through the real encoder and
# writer, then what the recording holds.
set -euo pipefail
build=${1:-build}
out=${VQ_DEMO_DIR:-$PWD/demo-recordings}
mkdir -p "$out"
file="$out/demo-$(date +%Y%m%d%H%M%S).vqx"
"$build/tools/vqx" synth "$file" --seconds 10
echo "recorded $file"
"$build/tools/vqx" info "$file"
"$build/tools/vqx" check "$file" && echo "check: ok"
