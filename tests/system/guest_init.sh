#!/bin/sh
# /init of the system-test guest: brings up the kernel's HID stack, runs the
# real tool against the virtual dongle in each scenario, prints one result
# marker per scenario on the serial console and powers the machine off.
# The host reads only the lines that contain "ZT-SYSTEM ".
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
# Kernel messages on the console would break marker lines apart; they are
# read from the ring buffer instead.
echo 1 >/proc/sys/kernel/printk

. /data/scenario_runner.sh
finish() {
    marker END
    poweroff -f
}

for module in $(cat /modules/order); do
    insmod "/modules/$module" || marker "FAIL boot: insmod $module"
done
if [ ! -c /dev/uhid ]; then
    marker "FAIL boot: no /dev/uhid"
    finish
fi

# zt.only=NAME[,NAME...] on the kernel command line runs only those scenarios.
only=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^zt\.only=//p' | tr ',' ' ')

# With udev running, the bootloader's node may be refused until udev has
# applied its rule.
reenumeration_noise='^Permission denied on .*, trying again$'

# How the tool is run (a command taking the tool's arguments), and what is
# done once the dongle is up and before the tool runs (package_checks.sh
# changes both).
tool_command=zt461k-ota
run_tool() { timeout 120 $tool_command -f "$dir/image.bin" >"$dir/out" 2>"$dir/err"; }

scenario full-update 0 0 "--scenario success" "switch=yes opened=a0,b0 verdict=complete" transcript full_update.txt
scenario already-in-bootloader 0 0 "--scenario already-in-bootloader" "switch=no opened=b0 verdict=complete" \
    transcript already_in_bootloader.txt
scenario decoy-interface 0 0 "--scenario decoy-interface" "opened=a0,a1,b0,b1 verdict=complete" transcript full_update.txt
scenario identity-mismatch 1 1 "--scenario identity-mismatch-app" "switch=no opened=a0" last "read_device_info fail"
scenario image-refused 1 1 "--scenario image-refused" "switch=yes image_answer=0x3 blocks=0" last "Image error rsp=0x3"
scenario error-status 1 1 "--scenario error-status" "switch=yes final=0x5" last "OTA Error=0x5"
scenario disconnect-mid-transfer 1 1 "--scenario disconnect-mid-transfer" "blocks=2 final=none" \
    last "Device disconnected"
scenario fast-1001-blocks 0 0 "--scenario success --image-size 256100" "blocks=1001 verdict=complete" blocks 1001

# --list sees both interfaces of a dongle with a decoy first, the decoy
# passed over and the second selected; once the dongle is gone, nothing.
list_interfaces() {
    scenario_begin list-interfaces || return 0
    dongle_start "$dir/dongle.err" --scenario decoy-interface
    zt461k-ota --list >"$dir/out" 2>"$dir/err"
    [ $? = 0 ] || problem "--list exit status is not 0 with a dongle attached"
    grep -q '^application mode (VID 0x145f, PID 0x2f3):$' "$dir/out" || problem "no application mode heading"
    grep -q '^bootloader mode (VID 0x3206, PID 0x1): none attached$' "$dir/out" || problem "a bootloader listed"
    [ "$(grep -c '^  /dev/hidraw' "$dir/out")" = 2 ] || problem "not two hidraw interfaces listed"
    sed -n 2p "$dir/out" | grep -q ' output reports 0x[0-9a-f]*  (not used: 1 output report,' ||
        problem "the decoy is not listed first as not used"
    sed -n 3p "$dir/out" | grep -q ' output reports 0x[0-9a-f]* 0x4f  <- an update selects this interface$' ||
        problem "the update interface is not listed second as selected"
    kill -TERM $dongle 2>/dev/null
    wait $dongle
    zt461k-ota --list >"$dir/none" 2>>"$dir/err"
    [ $? = 1 ] || problem "--list exit status is not 1 with nothing attached"
    [ "$(grep -c ': none attached$' "$dir/none")" = 2 ] || problem "something listed after the dongle ended"
    [ -s "$dir/err" ] && problem "the tool wrote to stderr"
    scenario_end && return 0
    show "--list with the dongle:" "$dir/out"
    show "--list without it:" "$dir/none"
    show "tool stderr:" "$dir/err"
}
list_interfaces

# A tray of three dongles in ports of their own, one waiting in its
# bootloader: --list shows each port; without --port the tool takes none;
# --port writes to the named one alone; --all updates all three side by side.
tray_of_three() {
    scenario_begin "$1" || return 0
    "$dongle_program" --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    dongle_start "$dir/d1.err" --phys tray/1
    d1=$dongle
    dongle_start "$dir/d2.err" --phys tray/2
    d2=$dongle
    dongle_start "$dir/d3.err" --phys tray/3 --scenario already-in-bootloader
    d3=$dongle
    if [ "$1" = tray-port ]; then
        zt461k-ota --list >"$dir/list" 2>&1
        for n in 1 2 3; do
            grep -q "  at tray/$n  " "$dir/list" || problem "--list does not show tray/$n"
        done
        zt461k-ota -f "$dir/image.bin" >"$dir/refused" 2>&1
        [ $? = 1 ] || problem "without --port the exit status is not 1"
        [ "$(cat "$dir/refused")" = "Several dongles are attached, at tray/1, tray/2, tray/3: choose one with --port LOCATION, or update them all with --all" ] ||
            problem "without --port the tool did not refuse with the line"
        timeout 120 zt461k-ota -f "$dir/image.bin" --port tray/2 >"$dir/out" 2>"$dir/err"
        tool=$?
        updated="2"
    else
        timeout 120 zt461k-ota -f "$dir/image.bin" --all --no-progress >"$dir/out" 2>"$dir/err"
        tool=$?
        updated="1 2 3"
        [ "$(tail -n 1 "$dir/out")" = "3 updated, 0 failed" ] || problem "the summary is not \"3 updated, 0 failed\""
    fi
    [ "$tool" = 0 ] || problem "tool exit status $tool, expected 0"
    [ -s "$dir/err" ] && problem "the tool wrote to stderr"
    for n in 1 2 3; do
        eval "dongle_stop \$d$n"
        verdict=$(grep "^virtual dongle: switch=" "$dir/d$n.err")
        if echo " $updated " | grep -q " $n "; then
            [ "$dongle_status" = 0 ] || problem "the dongle at tray/$n was not updated"
            echo "$verdict" | grep -q " verdict=complete$" || problem "the dongle at tray/$n is not complete"
        else
            # One open, by --list; none by the update.
            [ $n = 3 ] && listed=b0 || listed=a0
            echo "$verdict" | grep -q "^virtual dongle: switch=no image_info=no .* blocks=0 .* opened=$listed verdict=" ||
                problem "the dongle at tray/$n was written to or opened by the update: $verdict"
        fi
    done
    scenario_end && return 0
    [ -f "$dir/list" ] && show "--list:" "$dir/list"
    [ -f "$dir/refused" ] && show "without --port:" "$dir/refused"
    show "tool stdout:" "$dir/out"
    show "tool stderr:" "$dir/err"
    for n in 1 2 3; do show "dongle at tray/$n:" "$dir/d$n.err"; done
}
tray_of_three tray-port
tray_of_three tray-all

# A second run started just after a --port run on the same dongle waits for
# it, sees it and is refused before it opens anything: the dongle sees one
# writer, and the --port run ends in success.
one_writer() {
    scenario_begin one-writer || return 0
    "$dongle_program" --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    dongle_start "$dir/dongle.err" --phys tray/1
    timeout 120 zt461k-ota -f "$dir/image.bin" --port tray/1 --no-progress >"$dir/out" 2>"$dir/err" &
    first=$!
    sleep 0.3
    timeout 60 zt461k-ota -f "$dir/image.bin" --wait --no-progress >"$dir/second" 2>>"$dir/err"
    [ $? = 1 ] || problem "the second run's exit status is not 1"
    grep -q '^Another zt461k-ota is updating \(the dongle at tray/1\|a dongle on this machine\); run again when it has ended$' \
        "$dir/second" || problem "the second run did not say why it stopped"
    wait $first
    tool=$?
    [ "$tool" = 0 ] || problem "the --port run's exit status is $tool, expected 0"
    [ "$(tail -n 1 "$dir/out")" = "OTA Success!" ] || problem "the --port run did not end in OTA Success!"
    dongle_stop $dongle
    grep -q "^virtual dongle: switch=yes image_info=yes .* opened=a0,b0 verdict=complete$" "$dir/dongle.err" ||
        problem "the dongle saw more than one writer, or is not complete"
    scenario_end && return 0
    show "--port run:" "$dir/out"
    show "second run:" "$dir/second"
    show "tool stderr:" "$dir/err"
    show "dongle:" "$dir/dongle.err"
}
one_writer

# With the Debian package laid in: udevd applies the package's rule, and a
# user in plugdev runs the installed tool.
if [ -x /usr/bin/zt461k-ota ] && [ -x /bin/udevadm ]; then
    . /data/package_checks.sh
fi

finish
