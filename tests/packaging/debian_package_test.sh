#!/usr/bin/env bash
# The Debian package as `make package` makes it (cpack on this build): its fields and
# files, lintian without errors, and the programs run from the unpacked package. A
# vqrecord in a folder of its own keeps its recordings beside it; the same program seen
# at /usr/local/bin (a private mount, as root) is an installed one and records into
# the videos folder, leaving the program's folder alone.
set -uo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit 0; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$dir/out" >"$dir/cpack.log" 2>&1 ||
  { cat "$dir/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$dir"/out/*.deb)
echo "package: $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vq && $(field Section) == video && $(field Priority) == optional ]] ||
  fail "package, section or priority"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libavcodec libswscale libsdl2 libc6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "maintainer or description"

dpkg-deb -x "$deb" "$dir/root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
for f in usr/bin/vqx usr/bin/vqplay usr/bin/vqrecord \
  usr/share/applications/vqplay.desktop usr/share/applications/vqrecord.desktop \
  usr/share/mime/packages/vq.xml usr/share/thumbnailers/vqx.thumbnailer \
  usr/share/icons/hicolor/scalable/apps/vqplay.svg \
  usr/share/doc/vq/copyright usr/share/doc/vq/changelog.gz \
  usr/lib/systemd/user/vqrecord.service usr/share/doc/vq/examples/vqrecord-service.conf \
  usr/share/man/man1/vqx.1.gz usr/share/man/man1/vqplay.1.gz usr/share/man/man1/vqrecord.1.gz; do
  [[ -f $dir/root/$f ]] || fail "$f is not in the package"
done

# Every tag down to the pedantic ones shown; errors fail, and so does any hardening
# the build left out.
lintian --fail-on error --tag-display-limit 0 -i -I -E --pedantic "$deb" >"$dir/lintian.log" 2>&1
status=$?
sed 's/^/lintian: /' "$dir/lintian.log"
((status == 0)) || fail "lintian reports errors (exit $status)"
grep -q ' hardening-' "$dir/lintian.log" && fail "lintian finds hardening left out"

bin=$dir/root/usr/bin
export QT_QPA_PLATFORM=offscreen
for p in vqx vqplay vqrecord; do
  version=$("$bin/$p" --version) || fail "$p --version"
  echo "$version"
  [[ $version == "$p "[0-9]* ]] || fail "$p --version printed '$version'"
done

# The English texts are built into the programs: the unpacked vqrecord speaks
# English to a German desktop, and Chinese as before to one without a locale.
said() { # LANG: what vqrecord says about a camera that is not there
  env LANG="$1" LC_ALL= LC_MESSAGES= LANGUAGE= "$bin/vqrecord" --camera /dev/vq-no-such-camera \
    --record 1 --folder "$dir/nowhere" 2>&1 >/dev/null | grep -v '^QStandardPaths'
}
[[ $(said de_DE.UTF-8) == "vqrecord: Could not connect to the camera! (no camera found: try --camera list, or --camera test for the built-in test camera)" ]] ||
  fail "the unpacked vqrecord under de_DE said '$(said de_DE.UTF-8)'"
[[ $(said C) == "vqrecord: 连接摄像头失败! (no camera found: try --camera list, or --camera test for the built-in test camera)" ]] || fail "the unpacked vqrecord under C said '$(said C)'"

# HOME and the videos folder of user-dirs.dirs are temporary folders.
home=$dir/home
mkdir -p "$home/.config" "$home/Clips"
echo 'XDG_VIDEOS_DIR="$HOME/Clips"' >"$home/.config/user-dirs.dirs"
record() { # PROGRAM: records 2 s from the test camera
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$1" --camera test --record 2 >/dev/null 2>&1
}
recordings() { find "$1" -name '*.vqx' 2>/dev/null | wc -l; }

record "$bin/vqrecord" || fail "vqrecord from the unpacked package"
echo "unpacked: $(find "$dir/root" "$home" -name '*.vqx' | sed "s|$dir/||")"
[[ $(recordings "$bin/录像文件") == 1 && $(recordings "$home") == 0 ]] ||
  fail "the unpacked vqrecord did not record beside itself"
rm -rf "${bin:?}/录像文件"

if [[ $EUID -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
  echo "SKIP (installed part): a private mount needs root"
else
  unshare --mount bash -c 'mount --bind "$1" /usr/local/bin && exec env HOME="$2" \
    XDG_CONFIG_HOME="$2/.config" /usr/local/bin/vqrecord --camera test --record 2' \
    - "$bin" "$home" >/dev/null 2>&1 || fail "vqrecord seen at /usr/local/bin"
  echo "installed: $(find "$dir/root" "$home" -name '*.vqx' | sed "s|$dir/||")"
  [[ $(recordings "$home/Clips/录像文件") == 1 ]] || fail "no recording in the videos folder"
  [[ ! -e $bin/录像文件 ]] || fail "the installed vqrecord wrote beside itself"
fi

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "debian package: all good"
