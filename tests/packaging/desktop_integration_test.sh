#!/usr/bin/env bash
# The desktop integration as a desktop meets it, installed by `cmake --install` into
# a temporary prefix that is the only data folder: the file type by name and, renamed,
# by content (through gio, as GNOME does, and through the generic mimetype tool), the
# default application for it, and the thumbnailer's Exec line run as a file manager
# runs it.
set -uo pipefail
build=$1
vqx=$2
for tool in xdg-mime update-mime-database update-desktop-database desktop-file-validate gio \
  mimetype ffprobe ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit 0; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$dir/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
# Nothing of the user's or the machine's own configuration takes part.
mkdir -p "$dir/home" "$dir/xdg-config"
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DATA_HOME=$dir/home/.local/share
export XDG_CONFIG_DIRS=$dir/xdg-config XDG_DATA_DIRS=$prefix/share
unset XDG_MENU_PREFIX

update-mime-database "$prefix/share/mime" || fail "update-mime-database"
update-desktop-database "$prefix/share/applications" || fail "update-desktop-database"
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop entries"

"$vqx" synth "$dir/rec.vqx" --seconds 3 || { echo "FAIL: vqx synth"; exit 1; }
cp "$dir/rec.vqx" "$dir/renamed"
"$vqx" synth "$dir/h263.vqx" --seconds 1 --codec h263 --audio none || fail "synth h263"
cp "$dir/h263.vqx" "$dir/renamed-h263"
head -c 2048 /dev/urandom >"$dir/noise"
printf 'H264 is a codec, and this is a text.\n' >"$dir/text"

for desktop in GNOME X-Generic; do
  for f in rec.vqx renamed renamed-h263 noise text; do
    type=$(XDG_CURRENT_DESKTOP=$desktop xdg-mime query filetype "$dir/$f")
    expected=other
    [[ $f == rec.vqx || $f == renamed* ]] && expected=video/x-vqx
    got=$type
    [[ $expected == other && $type != video/x-vqx ]] && got=other
    echo "$desktop: $f -> $type"
    [[ $got == "$expected" ]] || fail "$desktop: $f is $type, expected $expected"
  done
done
default=$(xdg-mime query default video/x-vqx)
echo "default for video/x-vqx: $default"
[[ $default == vqplay.desktop ]] || fail "default application '$default'"

# The thumbnailer: its Exec words, each placeholder replaced by one word as a file
# manager does, for a file whose name needs escaping in a URI; no display, no
# Qt platform chosen, the installed vqx found through PATH.
entry=$prefix/share/thumbnailers/vqx.thumbnailer
grep -qx 'MimeType=video/x-vqx;' "$entry" || fail "thumbnailer MimeType"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
name='录像 1#.vqx'
cp "$dir/rec.vqx" "$dir/$name"
# Every byte but the unreserved ones and "/" as %XX.
uri_path() {
  local b out=
  for b in $(printf %s "$1" | od -An -tx1 -v); do
    case $b in
      2[d-f] | 3[0-9] | 4[1-9a-f] | 5[0-9a] | 5f | 6[1-9a-f] | 7[0-9a] | 7e) out+=$(printf "\\x$b") ;;
      *) out+="%${b^^}" ;;
    esac
  done
  printf %s "$out"
}
uri=file://$(uri_path "$dir/$name")
echo "thumbnailing $uri"
check_thumbnail() { # SIZE WIDTH HEIGHT
  local out=$dir/thumb-$1.png words=() word
  rm -f "$out"
  read -r -a words <<<"$exec_line"
  for i in "${!words[@]}"; do
    word=${words[$i]}
    word=${word//%s/$1}
    word=${word//%u/$uri}
    word=${word//%i/$dir/$name}
    word=${word//%o/$out}
    words[$i]=$word
  done
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$prefix/bin:$PATH" "${words[@]}" ||
    { fail "thumbnailer exited $? for size $1: ${words[*]}"; return; }
  local size
  size=$(ffprobe -v error -show_entries stream=width,height,codec_name -of csv=p=0 "$out")
  echo "thumbnail -s $1: $size"
  [[ $size == "png,$2,$3" ]] || fail "thumbnail -s $1 is '$size', expected png,$2,$3"
  # Not blank: the picture's brightness spreads widely below the time text.
  local stats
  stats=$(ffmpeg -v error -i "$out" -vf "crop=iw:ih*3/4:0:ih/4,signalstats,metadata=print:file=-" \
    -f null - | tr ' ' '\n' | grep -E 'signalstats\.(YMIN|YMAX|SATMAX)=')
  local ymin ymax sat
  ymin=$(sed -n 's/.*YMIN=//p' <<<"$stats")
  ymax=$(sed -n 's/.*YMAX=//p' <<<"$stats")
  sat=$(sed -n 's/.*SATMAX=//p' <<<"$stats")
  echo "  luma $ymin..$ymax, saturation up to $sat"
  ((ymax - ymin >= 100 && sat >= 20)) || fail "thumbnail -s $1 looks blank ($stats)"
}
check_thumbnail 128 128 96
check_thumbnail 256 256 192

# Paths longer than the player takes, and what a thumbnailer must refuse with a
# message and without writing anything.
long=$dir/$(printf 'folder-%03d/' $(seq 1 40))
mkdir -p "$long" && cp "$dir/rec.vqx" "$long/rec.vqx"
"$vqx" thumbnail "$long/rec.vqx" "$dir/long.png" 2>/dev/null || fail "thumbnail of a ${#long}-character path"
[[ $(ffprobe -v error -show_entries stream=width -of csv=p=0 "$dir/long.png") == 256 ]] ||
  fail "the default size is not 256"
for bad in "http://host$dir/rec.vqx" "file://host$dir/rec.vqx" "file://$dir/rec%00.vqx" \
  "$dir/noise" "$dir/missing.vqx" "-s 8 $dir/rec.vqx" "-s 4096 $dir/rec.vqx"; do
  read -r -a words <<<"$bad"
  if "$vqx" thumbnail "${words[@]}" "$dir/bad.png" 2>"$dir/err"; then
    fail "thumbnail accepted $bad"
  fi
  [[ $(wc -l <"$dir/err") == 1 && ! -e $dir/bad.png ]] || fail "thumbnail of $bad: $(cat "$dir/err")"
done

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "desktop integration: all good"
