#!/usr/bin/env bash
# make test-camera: the recorder against Linux's own virtual camera, vivid.
#
# vivid is a kernel driver, and this machine's kernel is not ours to load modules into
# (nor has it vivid, nor a /dev/kvm), so the test boots Debian's kernel in a QEMU guest
# under plain emulation (TCG). The guest's root is this machine's / over 9p, read-only:
# the programs in BUILD_DIR and v4l2-ctl run there as they are. guest-init.sh is the
# guest's PID 1; it runs scenarios.sh, whose recordings, exit statuses and stderr come
# back through a second, writable 9p share (WORK_DIR/out), where verify.sh judges them
# (and where they stay for a look after a failure).
#
# usage: run.sh BUILD_DIR [WORK_DIR]   (WORK_DIR: BUILD_DIR/camera-test; it keeps the
#        unpacked kernel between runs)
# The last line is "N passed, N failed"; the exit status is 0 only when nothing failed.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
build=$(realpath "$1")
work=${2:-$build/camera-test}
started=$EPOCHREALTIME

since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }'; }
give_up() {
  echo "camera-test: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

for program in recorder/vqrecord tools/vqx; do
  [[ -x $build/$program ]] || give_up "$build/$program is not built"
done

step=$EPOCHREALTIME
bash "$here/../install-deps.sh" camera
echo "camera-test: packages ready in $(since "$step")"
mkdir -p "$work"
cd "$work"

# Debian's current kernel, unpacked beside us: no /boot, no initramfs-tools, no bootloader.
fetch_kernel() {
  local package
  package=$(apt-cache depends linux-image-amd64 |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
  [[ -n $package ]] || return 1
  version=${package#linux-image-}
  kernel=$work/kernel
  [[ -e $kernel/boot/vmlinuz-$version ]] && return 0
  rm -rf "$kernel" ./linux-image-*.deb
  # As root, apt would hand the download to its _apt user, who may not write here.
  local sandbox=()
  ((EUID != 0)) || sandbox=(-o APT::Sandbox::User=root)
  apt-get download -q "${sandbox[@]}" "$package" >/dev/null
  # Only the kernel and the modules the guest loads: vivid and what it needs, 9p over
  # virtio, overlayfs. A fifth of the package, and depmod has less to read.
  mkdir -p "$kernel"
  dpkg-deb --fsys-tarfile ./"$package"_*.deb | tar -x -C "$kernel" --wildcards \
    './boot/vmlinuz-*' './lib/modules/*/modules.order' './lib/modules/*/modules.builtin*' \
    './lib/modules/*/kernel/drivers/media/*' './lib/modules/*/kernel/drivers/virtio/*' \
    './lib/modules/*/kernel/fs/*' './lib/modules/*/kernel/net/9p/*'
  rm -f ./"$package"_*.deb
  depmod -b "$kernel" "$version"
}
step=$EPOCHREALTIME
if ! fetch_kernel; then
  # A stale package list names a kernel the mirror no longer has.
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -q >/dev/null
  fetch_kernel || give_up "could not fetch Debian's kernel package"
fi
echo "camera-test: kernel $version ready in $(since "$step")"

# The initramfs only mounts the 9p root and hands over to guest-init.sh: busybox and the
# modules that 9p over virtio needs, in the order modprobe would load them.
step=$EPOCHREALTIME
initramfs=$work/initramfs
rm -rf "$initramfs"
mkdir -p "$initramfs"/{bin,modules,newroot,proc,dev}
cp /bin/busybox "$initramfs/bin/"
ln -s busybox "$initramfs/bin/sh"
for module in virtio_pci 9pnet_virtio 9p; do
  modprobe -d "$kernel" -S "$version" --show-depends "$module"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r file; do
  cp "$file" "$initramfs/modules/"
  echo "/modules/${file##*/}"
done >"$initramfs/modules/order"
cat >"$initramfs/init" <<'EOF'
#!/bin/sh
# Mounts the host's / (read-only) and becomes the init named by qvinit= on the command line.
bb=/bin/busybox
$bb mount -t proc proc /proc
$bb mount -t devtmpfs dev /dev
while read -r module; do $bb insmod "$module"; done </modules/order
$bb mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 \
  hostroot /newroot
init=$($bb sed -n 's/.*qvinit=\([^ ]*\).*/\1/p' /proc/cmdline)
$bb umount /dev
$bb umount /proc
exec $bb switch_root /newroot "$init"
EOF
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >initramfs.gz

# What the guest needs to know, and where its results come back.
rm -rf out
mkdir out
printf 'BUILD=%q\nKERNEL=%q\nSCENARIOS=%q\n' "$build" "$kernel" "$here/scenarios.sh" \
  >out/env
echo "camera-test: initramfs ready in $(since "$step")"

# Two emulated CPUs: vivid makes its pictures in a kernel thread while the recorder
# encodes. No side-channel mitigations: they cost a lot under emulation and guard
# nothing in a throwaway guest. A guest that hangs is stopped long before CI's limit.
step=$EPOCHREALTIME
echo "camera-test: booting the guest (QEMU, no KVM)"
timeout 480 qemu-system-x86_64 -machine q35,accel=tcg -cpu max -smp 2 -m 1G \
  -display none -no-reboot -serial stdio -monitor none \
  -kernel "$kernel/boot/vmlinuz-$version" -initrd initramfs.gz \
  -append "console=ttyS0 panic=-1 loglevel=4 mitigations=off qvinit=$here/guest-init.sh" \
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=root,mount_tag=hostroot \
  -fsdev local,id=out,path="$work/out",security_model=none \
  -device virtio-9p-pci,fsdev=out,mount_tag=qvout >console.log 2>&1 ||
  echo "camera-test: QEMU ended with status $? (124: timed out)"
echo "camera-test: guest ran $(since "$step")"

cat out/timings 2>/dev/null || true
if ! grep -q '^scenarios ended' out/timings 2>/dev/null; then
  echo "camera-test: the guest did not finish; the end of its console:"
  tail -30 console.log
fi
step=$EPOCHREALTIME
status=0
bash "$here/verify.sh" "$build" out >verdicts.txt || status=$?
echo "camera-test: verified in $(since "$step"); recordings and stderr are in $work/out"
echo "camera-test: total $(since "$started")"
cat verdicts.txt
exit $status
