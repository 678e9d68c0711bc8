#!/usr/bin/env bash
# Installs the Debian packages this project builds, tests and benchmarks with.
# This is the one list of them; everything else calls this script.
# usage: install-deps.sh [camera]   (camera: also what make test-camera needs)
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config clang-format
  # rebuilds of unchanged sources (CI on a machine that built before) come from its cache
  ccache
  # fuzzing (make fuzz): clang, with libFuzzer and the sanitizer runtimes that
  # clang only recommends
  clang libclang-rt-14-dev
  # FFmpeg: H.264 encode (libx264), H.264 / H.263 / AMR-NB decode, pixel and sound conversion
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev libswresample-dev
  # AMR-NB encoding (libopencore_amrnb): the recorder's sound, test recordings with sound
  libavcodec-extra
  # windows, dialogs, drawing, fonts, Qt Test
  qt6-base-dev qt6-qpa-plugins
  # the windows' English catalogue: lrelease and lupdate, and Qt's CMake rules for them
  qt6-l10n-tools qt6-tools-dev
  # camera
  libv4l-dev
  # asking an X server whether a window could be shown (vqrecord records without one
  # when none answers); systemd-analyze checks the recorder's user service
  libxcb1-dev systemd
  # sound output, and ALSA's library to keep its complaints off standard error
  libsdl2-dev libasound2-dev
  # microphones through the sound server (PulseAudio, or PipeWire's pulse server); a
  # private server with a null sink and its tools for the tests
  libpulse-dev pulseaudio pulseaudio-utils
  # Song-style CJK font for the Chinese texts
  fonts-arphic-uming
  # real-window tests and screenshots; a window manager, its inspection and
  # synthetic input, for the recorder's placement on screen and for the tests that
  # drive the player as a user would
  xvfb xauth openbox xdotool x11-utils
  # unit tests, micro-benchmarks
  libgtest-dev libbenchmark-dev
  # load beside real-time tests run again and again, to find their timing faults
  stress-ng
  # benchmark peers and stream checks in tests (ffmpeg, ffprobe)
  ffmpeg
  # a spoken phrase for test recordings with sound, and checks of what was played
  espeak-ng sox
  # the Debian package (make package: dpkg-shlibdeps, manual pages) and its checks
  dpkg-dev lintian help2man
  # desktop integration checks: file types, default applications, desktop entries
  xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin libfile-mimeinfo-perl
  # exported files played as users play them: mpv, and GStreamer's playbin (GNOME's
  # players) with MP4/3GP demuxing (good), H.264 parsing (bad), decoding (libav) and
  # the subtitle overlay (x: pango)
  mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-x
)

# make test-camera: a QEMU guest (no KVM needed) that boots Debian's kernel with this
# machine's / as its root, loads the vivid virtual camera and runs the built programs
# against it. The kernel package itself is only downloaded and unpacked, never
# installed (scripts/camera-test/run.sh).
camera_packages=(
  qemu-system-x86
  # the guest's first init (busybox), its initramfs (cpio), loading vivid (modprobe)
  busybox-static cpio kmod
  # v4l2-ctl: the guest unplugs vivid, breaks its stream and reads its controls
  v4l-utils
)
for group in "$@"; do
  case $group in
    camera) packages+=("${camera_packages[@]}") ;;
    *) echo "install-deps: unknown group $group (known: camera)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
