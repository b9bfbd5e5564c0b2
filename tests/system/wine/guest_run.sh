#!/bin/bash
# Runs in the Wine system-test guest, in a chroot of the host's root: starts
# Wine's server and services once, then runs zt461k-ota.exe against
# zt461k-virtual-dongle in each scenario and prints one result marker per
# scenario (the scenario runner: scenario_runner.sh). The programs and udevadm
# are in /tmp/zt; the kernel command line names the prefix (zt.prefix), the
# scenarios to run (zt.only) and how many times the full update runs
# (zt.repeat).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
bin=/tmp/zt
. "$bin/scenario_runner.sh"
cmdline_arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^zt\.$1=//p"; }
export WINEPREFIX=$(cmdline_arg prefix) WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LC_ALL=C.UTF-8 HOME=/tmp
only=$(cmdline_arg only | tr ',' ' ')
repeat=$(cmdline_arg repeat)
repeat=${repeat:-1}
wine=/usr/lib/wine/wine64
app_ids=145f:2f3
boot_ids=3206:1

since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.1f", b - a }'; }

began=$(uptime_s)
# winebus follows hotplug through udevd's events: without udevd it watches
# /dev itself, and then Windows lost the dongle again seconds after it came.
# udevd is udevadm under the name systemd-udevd, unpacked from Debian's
# package by prepare_udev.sh, not installed.
mkdir -p /run/udev
(exec -a systemd-udevd "$bin/udevadm" --daemon --resolve-names=never) </dev/null >/dev/null 2>&1 ||
    marker "FAIL boot: udevd did not start"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1
marker "| wineboot $(since "$began") s"

# What differs from the Linux guest. "Cannot find correct device" may come
# while the dongle re-enumerates: winebus lists a new device's interfaces one
# after another, so the tool may first see only the decoy of the two.
dongle_program=$bin/zt461k-virtual-dongle
# A real dongle takes time to come back as its bootloader, and its interfaces
# go one after another; Wine loses a device that does neither.
dongle_live_options="--reenumerate-delay-ms 1500 --unplug-gap-ms 500"
data_dir=$bin
scenario_root=/tmp/run
reenumeration_noise='^Cannot find correct device$'
# winebus keeps the nodes open after the tool has ended: the dongle ends on
# SIGTERM only, and may take its time.
dongle_end_steps=400
windows_lists_dongle() {
    "$wine" "$bin/hid_wait.exe" present 30000 $app_ids $boot_ids >"$dir/listed" 2>&1 ||
        problem "Windows did not list the dongle: $(cat "$dir/listed")"
}
windows_lost_dongle() {
    "$wine" "$bin/hid_wait.exe" absent 30000 $app_ids $boot_ids >"$dir/gone" 2>&1 ||
        problem "Windows still lists the dongle: $(cat "$dir/gone")"
}
before_tool=windows_lists_dongle
after_dongle=windows_lost_dongle
# The image is named relative to the scenario's folder: an absolute Unix path
# is no Windows path.
run_tool() {
    local status=0
    (cd "$dir" && timeout 180 "$wine" "$bin/zt461k-ota.exe" -f image.bin </dev/null >"$dir/out" 2>"$dir/err") || status=$?
    tr -d '\r' <"$dir/out" >"$dir/out.lf" && mv "$dir/out.lf" "$dir/out"
    return $status
}

# As in the Linux guest; DONGLE_FACTS cannot name the opened interfaces:
# winebus opens every hidraw node itself, whichever the tool picks.
for i in $(seq 1 "$repeat"); do
    scenario "full-update#$i" 0 0 "--scenario success" "switch=yes verdict=complete" transcript full_update.txt
done
scenario already-in-bootloader 0 0 "--scenario already-in-bootloader" "switch=no verdict=complete" \
    transcript already_in_bootloader.txt
scenario decoy-interface 0 0 "--scenario decoy-interface" "verdict=complete" transcript full_update.txt
scenario identity-mismatch 1 1 "--scenario identity-mismatch-app" "switch=no" last "read_device_info fail"
scenario image-refused 1 1 "--scenario image-refused" "switch=yes image_answer=0x3 blocks=0" last "Image error rsp=0x3"
scenario error-status 1 1 "--scenario error-status" "switch=yes final=0x5" last "OTA Error=0x5"
scenario disconnect-mid-transfer 1 1 "--scenario disconnect-mid-transfer" "blocks=2 final=none" \
    last "Device disconnected"
# Wine's HID bus says nothing of where a device is plugged in: --list shows
# the location as unknown, and --all updates none, saying why.
unknown_location() {
    scenario_begin unknown-location || return 0
    "$dongle_program" --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    dongle_start "$dir/dongle.err"
    windows_lists_dongle
    (cd "$dir" && timeout 180 "$wine" "$bin/zt461k-ota.exe" --list </dev/null | tr -d '\r' >"$dir/list")
    grep -q '  location unknown  output reports ' "$dir/list" || problem "--list does not show the location as unknown"
    (cd "$dir" && timeout 180 "$wine" "$bin/zt461k-ota.exe" -f image.bin --all </dev/null >"$dir/out" 2>"$dir/err")
    status=$?
    tr -d '\r' <"$dir/out" >"$dir/out.lf" && mv "$dir/out.lf" "$dir/out"
    [ $status = 1 ] || problem "--all exit status $status, expected 1"
    [ "$(tail -n 1 "$dir/out")" = "Cannot tell the dongles apart: the system does not say where they are plugged in; \
update them one at a time without --all" ] || problem "--all did not say it cannot tell the dongles apart"
    dongle_stop "$dongle"
    grep -q "^virtual dongle: switch=no .* blocks=0 " "$dir/dongle.err" || problem "the dongle was written to"
    windows_lost_dongle
    scenario_end && return 0
    show "--list:" "$dir/list"
    show "tool stdout:" "$dir/out"
    show "dongle stderr:" "$dir/dongle.err"
}
unknown_location
/usr/lib/wine/wineserver -k >/dev/null 2>&1
