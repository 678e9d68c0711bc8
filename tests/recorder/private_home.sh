# Sourced by the recorder's program tests: a work folder removed at exit ($work),
# a home and runtime folder inside it, so that nothing lands in the checkout or the
# real home folder, the offscreen Qt platform, and fail().
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

fail() { echo "FAIL: $*" >&2; exit 1; }
