#!/usr/bin/env bash
# Every option a program accepts is named in its --help: the options are read from
# the code that parses them, so one added without a word of help fails here. vqx's
# commands take theirs through Args::only; vqx, vqplay and vqrecord compare words
# with "--name" literals. A vqx command's options are named in its own help and in
# its lines of 'vqx --help'.
# usage: help_texts_test.sh SOURCE_DIR VQX VQPLAY VQRECORD
set -euo pipefail
src=$1 vqx=$2 vqplay=$3 vqrecord=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# True when the text on stdin names the option $1 (--to is not --to-dir).
names() { grep -qE -- "(^|[^a-z-])$1([^a-z-]|$)"; }

# "COMMAND NAME" for each name in the Args::only list of each runCommand function.
vqx_command_options() {
  awk '
    /^int run[A-Z][a-z]*\(/ {
      match($0, /run[A-Z][a-z]*/)
      command = tolower(substr($0, RSTART + 3, RLENGTH - 3))
    }
    /only\(\{/ { listing = 1; $0 = substr($0, index($0, "only({")) }
    listing {
      line = $0
      end = index(line, "})")
      if (end) { line = substr(line, 1, end); listing = 0 }
      while (match(line, /"[a-z][a-z0-9-]*"/)) {
        print command, substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$src"/tools/vqx/cmd_*.cpp
}
# The "--name" literals in the files given.
literal_options() { grep -ohE '"--[a-z][a-z0-9-]*=?"' "$@" | tr -d '"=' | sort -u; }

overview=$("$vqx" --help)
# The lines of 'vqx --help' that show command $1: its own, and those indented under them.
overview_of() { awk -v c="$1" '/^  [a-z]/ { shown = ($1 == c) } shown' <<<"$overview"; }

options=$(vqx_command_options)
for command in synth play frame thumbnail export; do
  grep -q "^$command " <<<"$options" || fail "no options of vqx $command found in the code"
done
declare -A help
while read -r command name; do
  [[ -n ${help[$command]:-} ]] || help[$command]=$("$vqx" "$command" --help)
  names "--$name" <<<"${help[$command]}" || fail "vqx $command --help does not name --$name"
  overview_of "$command" | names "--$name" || fail "vqx --help does not name $command's --$name"
done <<<"$options"

check_literals() {
  local program=$1 help
  shift
  help=$("$program" --help)
  local found=0
  for option in $(literal_options "$@"); do
    found=$((found + 1))
    names "$option" <<<"$help" || fail "$(basename "$program") --help does not name $option"
  done
  ((found >= 2)) || fail "no options of $(basename "$program") found in $*"
}
check_literals "$vqx" "$src/tools/vqx/main.cpp"
check_literals "$vqplay" "$src/player/ui/command_line.cpp"
check_literals "$vqrecord" "$src/recorder/main.cpp"

((failures == 0)) || exit 1
echo "ok: $(wc -l <<<"$options") vqx command options and the programs' own named in their help"
