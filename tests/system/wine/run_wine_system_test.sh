#!/usr/bin/env bash
# The Windows zt461k-ota.exe under Wine inside Debian's kernel booted under
# QEMU, against zt461k-virtual-dongle on uhid: the Windows HID backend meets
# the dongle's own report descriptor through winebus and hidraw. The guest
# runs this machine's Wine from a read-only 9p share of its root, with a Wine
# prefix of its own made here once. One guest boot runs every scenario.
#
# Usage: run_wine_system_test.sh --tool EXE --hid-wait EXE --dongle PATH [--work DIR]
#                                [--only NAME[,NAME...]] [--repeat N]
#   --repeat N: the full update runs N times (default 2)
# Exit status: 0 all scenarios passed, 1 a failure, 77 skipped (this machine
# cannot run QEMU or Wine).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
system=$(dirname "$here")
test_name="wine system test"
. "$system/host_steps.sh"
tool="" hid_wait="" dongle="" work="" only="" repeat=2
while [ $# -gt 0 ]; do
    case $1 in
    --tool) tool=$2; shift 2 ;;
    --hid-wait) hid_wait=$2; shift 2 ;;
    --dongle) dongle=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) echo "usage: $0 --tool EXE --hid-wait EXE --dongle PATH [--work DIR] [--only NAMES] [--repeat N]" >&2; exit 2 ;;
    esac
done
[ -f "$tool" ] && [ -f "$hid_wait" ] && [ -x "$dongle" ] ||
    { echo "wine system test: --tool, --hid-wait and --dongle must name programs" >&2; exit 2; }

skip() {
    echo "SKIPPED: wine system test: $*"
    exit 77
}
[ "$(uname -m)" = x86_64 ] || skip "needs an x86-64 machine"
export PATH=$PATH:/usr/sbin:/sbin
for command in qemu-system-x86_64 busybox cpio depmod xz /usr/lib/wine/wine64 /usr/lib/wine/wineserver; do
    command -v "$command" >/dev/null || skip "$command is missing (scripts/deps.sh test installs it)"
done

if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

started=$SECONDS
prepared kernel "the guest's kernel" "$system/prepare_kernel.sh" 9p 9pnet_virtio virtio_pci
echo "wine system test: kernel $(cat "$kernel/version") ($((SECONDS - started)) s)"

# udevd for the guest (installing it here would start a service on this
# machine). The guest runs it in the chroot of this machine's root, with the
# libraries installed here.
prepared udevadm "udev" "$system/prepare_udev.sh"
if ldd "$udevadm" | grep -q "not found"; then
    echo "wine system test: udevadm lacks libraries (scripts/deps.sh test installs them):" >&2
    ldd "$udevadm" | grep "not found" >&2
    exit 1
fi

# The guest's prefix: winebus serves hidraw nodes only with SDL off (there is
# no libSDL2 here).
export WINEPREFIX=${ZT_WINE_GUEST_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zt461k-wine-guest}
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LC_ALL=C.UTF-8
case $WINEPREFIX$work in *[[:space:]]*) echo "wine system test: paths with spaces are not supported" >&2; exit 2 ;; esac
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.zt461k-ready" ]; then
    echo "wine system test: making the guest's Wine prefix in $WINEPREFIX"
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 9>&- || true
    /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null 9>&-
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null 9>&-
    /usr/lib/wine/wine64 reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD \
        /d 0 /f >/dev/null 2>&1 </dev/null 9>&-
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 9>&-
    timeout 30 /usr/lib/wine/wineserver -w 9>&- || true
    grep -q '"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg" ||
        { echo "wine system test: the prefix did not take the winebus settings" >&2; exit 1; }
    touch "$WINEPREFIX/.zt461k-ready"
fi
# The guest runs its own server on the shared prefix: none may run here.
/usr/lib/wine/wineserver -k >/dev/null 2>&1 9>&- || true

data=()
for file in "$tool" "$hid_wait" "$dongle" "$udevadm" "$here/guest_run.sh" "$system/scenario_runner.sh" \
    "$system"/expected/*.txt; do
    data+=(--data "$file")
done
"$system/make_initramfs.sh" "$work/initramfs.cpio" "$kernel" "$here/guest_init.sh" "${data[@]}"

append="console=ttyS0 panic=-1 quiet zt.prefix=$WINEPREFIX zt.repeat=$repeat"
[ -n "$only" ] && append="$append zt.only=$only"
log=$work/console.log
echo "wine system test: booting the guest"
boot_started=$SECONDS
status=0
timeout 800 qemu-system-x86_64 -accel tcg -m 2048 -smp 2 -nographic -no-reboot -nic none \
    -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" -append "$append" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$WINEPREFIX,mount_tag=prefix,security_model=none,multidevs=remap" \
    </dev/null >"$log" 2>&1 || status=$?
echo "wine system test: guest ran $((SECONDS - boot_started)) s"

guest_results "$log" "$status" "$work" || exit 1
