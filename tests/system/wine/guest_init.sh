#!/bin/sh
# /init of the Wine system-test guest: brings up the kernel's HID stack and
# the 9p shares, then runs the scenarios (guest_run.sh) in a chroot of this
# machine's own root, shared read-only, so that the guest runs the very Wine
# and libraries installed here. The Wine prefix is shared writable.
# The host reads only the lines that contain "ZT-SYSTEM ".
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
echo 1 >/proc/sys/kernel/printk

marker() { echo "ZT-SYSTEM $*"; }
finish() {
    marker END
    poweroff -f
}
arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^zt\.$1=//p"; }

for module in $(cat /modules/order); do
    insmod "/modules/$module" || marker "FAIL boot: insmod $module"
done
[ -c /dev/uhid ] || { marker "FAIL boot: no /dev/uhid"; finish; }

prefix=$(arg prefix)
mkdir -p /host
options=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$options,ro,cache=loose" hostroot /host || { marker "FAIL boot: cannot mount the host's root"; finish; }
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/shm /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
# After the tmpfs mounts, which would hide a prefix in /tmp (CI's is); there
# its mount point is made in the guest's /tmp.
mkdir -p "/host$prefix" 2>/dev/null
mount -t 9p -o "$options" prefix "/host$prefix" || { marker "FAIL boot: cannot mount the Wine prefix"; finish; }
# Wine maps a program from a 9p share wrongly (it crashes on its first
# instructions): the programs run from the guest's memory.
mkdir -p /host/tmp/zt
cp /data/* /host/tmp/zt/

chroot /host /bin/bash /tmp/zt/guest_run.sh
finish
