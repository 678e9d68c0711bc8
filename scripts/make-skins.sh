#!/usr/bin/env bash
# Draws the player's skins and button strips into resources/player/.
# Usage: scripts/make-skins.sh [BUILD-DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target skin_art -j2
mkdir -p "$root/resources/player"
QT_QPA_PLATFORM=offscreen "$build/tools/skin_art" "$root/resources/player"
