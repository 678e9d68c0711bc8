#!/bin/bash
# PID 1 of the camera test's guest (run.sh): the host's / is our read-only root.
# Mounts what programs expect, runs scenarios.sh with its results going to the
# writable share, and powers off whatever happened: PID 1 must never end.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs shm /dev/shm
mount -t tmpfs run /run
mkdir -p /run/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 qvout /run/out
# BUILD, KERNEL (the unpacked kernel package, for its modules), SCENARIOS
. /run/out/env
export BUILD KERNEL OUT=/run/out
# Programs write scratch files to /tmp: a tmpfs on top of the host's.
modprobe -d "$KERNEL" overlay
mkdir -p /run/overlay/upper /run/overlay/work
mount -t overlay tmpoverlay \
  -o lowerdir=/tmp,upperdir=/run/overlay/upper,workdir=/run/overlay/work /tmp
export HOME=/run/home XDG_RUNTIME_DIR=/run/xdg QT_QPA_PLATFORM=offscreen
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"

echo "booted $(cut -d' ' -f1 /proc/uptime) s" >"$OUT/timings"
bash "$SCENARIOS" >"$OUT/scenarios.log" 2>&1
echo "scenarios ended $(cut -d' ' -f1 /proc/uptime) s" >>"$OUT/timings"
sync
umount /run/out
echo o >/proc/sysrq-trigger
sleep 30
