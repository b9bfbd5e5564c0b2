#!/usr/bin/env bash
# The system test: the real zt461k-ota against zt461k-virtual-dongle on a real
# kernel HID stack (uhid, hid-generic, hidraw), in Debian's kernel booted
# under QEMU's software emulation. One guest boot runs every scenario.
#
# With --deb, the Debian package is laid into the guest as dpkg would install
# it, udevd runs there, and a user in plugdev updates the virtual dongle with
# the installed zt461k-ota, with the package's udev rule and without it.
#
# With --usb, every dongle is a USB device instead: a configfs gadget on one of
# three dummy_hcd controllers (full speed), which the same kernel enumerates
# through usbcore and usbhid, as a dongle plugged into a port.
#
# With --usb (and no --bench), usbmon also captures one update in the guest:
# the capture comes out through the console and is read here by tshark with
# the shipped dissector (--dissector) and by the replay's reader
# (--capture-check; capture_checks.sh), and the sim (--sim) replays it to the
# captured run's lines.
#
# With --bench (and --usb), the guest runs the USB benchmark (bench/usb_bench.sh)
# with the reference host PATH instead of the scenarios; ZT_BENCH_ROUNDS
# rounds (default 3), on ZT_BENCH_CPUS emulated CPUs (default 1), the cases
# that ZT_BENCH_CASES names (default all: usb:1,usb:3,uhid:1,uhid:3). With
# ZT_BENCH_PROFILE=1 the guest then profiles the three-dongle cases with this
# machine's perf (Debian's linux-perf), as told in the README.
#
# Usage: run_system_test.sh --tool PATH --dongle PATH [--usb [--bench PATH | --capture-check PATH --dissector PATH [--sim PATH]]]
#                           [--deb PATH] [--work DIR] [--only NAME[,NAME...]]
# Exit status: 0 all scenarios passed, 1 a failure, 77 skipped (this machine
# cannot run QEMU, or the kernel lacks a module).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
test_name="system test"
[ "${*#*--usb}" != "$*" ] && test_name="USB system test"
. "$here/host_steps.sh"
tool="" dongle="" deb="" work="" only="" usb="" bench="" capture_check="" dissector="" sim=""
while [ $# -gt 0 ]; do
    case $1 in
    --tool) tool=$2; shift 2 ;;
    --dongle) dongle=$2; shift 2 ;;
    --deb) deb=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --usb) usb=yes; shift ;;
    --bench) bench=$2; shift 2 ;;
    --capture-check) capture_check=$2; shift 2 ;;
    --dissector) dissector=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    *) echo "usage: $0 --tool PATH --dongle PATH [--usb] [--deb PATH] [--work DIR] [--only NAMES]" >&2; exit 2 ;;
    esac
done
[ -x "$tool" ] && [ -x "$dongle" ] || { echo "system test: --tool and --dongle must name programs" >&2; exit 2; }
[ -z "$deb" ] || [ -f "$deb" ] || { echo "system test: --deb $deb is no file" >&2; exit 2; }
# The USB guest's capture is checked only where the test is told how.
capture=""
if [ -n "$usb" ] && [ -z "$bench" ] && [ -n "$capture_check$dissector" ]; then
    [ -x "$capture_check" ] && [ -f "$dissector" ] ||
        { echo "system test: --capture-check must name a program and --dissector a file" >&2; exit 2; }
    [ -z "$sim" ] || [ -x "$sim" ] || { echo "system test: --sim must name a program" >&2; exit 2; }
    capture=yes
fi

skip() {
    echo "SKIPPED: $test_name: $*"
    exit 77
}

[ "$(uname -m)" = x86_64 ] || skip "needs an x86-64 machine (this is $(uname -m))"

# Commands the test needs, and the Debian packages that bring them.
declare -A package_of=([qemu-system-x86_64]=qemu-system-x86 [busybox]=busybox-static [cpio]=cpio
    [depmod]=kmod [modprobe]=kmod [xz]=xz-utils [dpkg-deb]=dpkg [apt-get]=apt)
[ -n "$capture" ] && package_of+=([tcpdump]=tcpdump [tshark]=tshark [editcap]=wireshark-common)
export PATH=$PATH:/usr/sbin:/sbin
missing=()
for command in "${!package_of[@]}"; do
    command -v "$command" >/dev/null || missing+=("${package_of[$command]}")
done
if [ ${#missing[@]} -gt 0 ]; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    if ! command -v apt-get >/dev/null; then
        skip "missing ${missing[*]} and no apt-get to install them"
    fi
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo -n true 2>/dev/null || skip "missing ${missing[*]}; install them (scripts/deps.sh test) or run as root"
        sudo="sudo -n"
    fi
    echo "system test: installing ${missing[*]}"
    $sudo apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
        skip "cannot install ${missing[*]}"
fi
if ldd "$(command -v busybox)" >/dev/null 2>&1; then
    echo "system test: $(command -v busybox) is linked dynamically; the guest needs busybox-static" >&2
    exit 1
fi

if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

started=$SECONDS
modules=()
[ -n "$usb" ] && modules=(dummy_hcd libcomposite usb_f_hid usbhid usbmon)
prepared kernel "the guest's kernel" "$here/prepare_kernel.sh" "${modules[@]}"
echo "system test: kernel $(cat "$kernel/version") from $kernel ($((SECONDS - started)) s)"

data=(--data "$here/scenario_runner.sh")
for expected in "$here"/expected/*.txt; do
    data+=(--data "$expected")
done
programs=("$tool" "$dongle")
if [ -n "$bench" ]; then
    data+=(--data "$here/../../bench/usb_bench.sh")
    programs+=("$bench")
    if [ "${ZT_BENCH_PROFILE:-0}" = 1 ]; then
        perf=$(command -v perf) || { echo "system test: ZT_BENCH_PROFILE=1 needs perf (linux-perf)" >&2; exit 1; }
        programs+=("$perf")
    fi
fi
if [ -n "$capture" ]; then
    data+=(--data "$here/usb_capture.sh")
    programs+=("$(command -v tcpdump)")
fi
package=()
if [ -n "$deb" ]; then
    prepared udevadm "udev" "$here/prepare_udev.sh"
    echo "system test: package $(basename "$deb"), udevd from $(dirname "$udevadm")"
    package=(--data "$here/package_checks.sh" --deb "$deb" "$udevadm")
fi
"$here/make_initramfs.sh" "$work/initramfs.cpio" "$kernel" "$here/guest_init.sh" "${data[@]}" "${programs[@]}" \
    "${package[@]}"

append="console=ttyS0 panic=-1 quiet"
[ -n "$only" ] && append="$append zt.only=$only"
# Three controllers, for a tray; full speed, as the dongle is.
[ -n "$usb" ] && append="$append zt.usb=1 dummy_hcd.num=3 dummy_hcd.is_high_speed=0"
# The benchmark's rounds take longer than the scenarios; with more than one
# CPU, each is a thread of its own on this machine.
guest_seconds=400 cpus=(-accel tcg)
if [ -n "$bench" ]; then
    append="$append zt.bench=1 zt.rounds=${ZT_BENCH_ROUNDS:-3} zt.profile=${ZT_BENCH_PROFILE:-0}"
    [ -n "${ZT_BENCH_CASES:-}" ] && append="$append zt.cases=$ZT_BENCH_CASES"
    guest_seconds=$((300 + 240 * ${ZT_BENCH_ROUNDS:-3}))
    [ "${ZT_BENCH_CPUS:-1}" -gt 1 ] && cpus=(-accel tcg,thread=multi -smp "$ZT_BENCH_CPUS")
fi
log=$work/console.log
echo "system test: booting the guest"
boot_started=$SECONDS
status=0
# The guest powers itself off after its last scenario; the timeout only ends
# a guest that hangs. qemu's own status says nothing about the scenarios.
timeout "$guest_seconds" qemu-system-x86_64 "${cpus[@]}" -m 512 -nographic -no-reboot -nic none \
    -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" -append "$append" </dev/null >"$log" 2>&1 ||
    status=$?
echo "system test: guest ran $((SECONDS - boot_started)) s"

guest_results "$log" "$status" "$work" || exit 1
if [ -n "$capture" ]; then
    . "$here/capture_checks.sh"
    capture_checks "$work" || exit 1
fi
