#!/bin/sh
# /init of the system-test guest: brings up the kernel's HID stack, runs the
# real tool against the virtual dongle in each scenario (uhid devices, or
# with zt.usb=1 USB gadgets on dummy_hcd), prints one result marker per
# scenario on the serial console and powers the machine off.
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

# module_parameters FILE: what the kernel command line gives the module
# (MODULE.NAME=VALUE, as modprobe reads it there), as insmod takes it.
module_parameters() {
    module=$(basename "$1" .ko | tr - _)
    tr ' ' '\n' </proc/cmdline | sed -n "s/^$module\.//p"
}
for module in $(cat /modules/order); do
    # shellcheck disable=SC2046 # the parameters are words
    insmod "/modules/$module" $(module_parameters "$module") || marker "FAIL boot: insmod $module"
done

# zt.usb=1: every dongle is a USB device on dummy_hcd's controllers, which
# the same kernel's usbhid enumerates; else a uhid device.
if grep -qw zt.usb=1 /proc/cmdline; then
    mount -t configfs configfs /sys/kernel/config
    dongle_live_options=--usb
    # The host's opens are not seen over USB.
    opens_seen=no
    # dummy_udc.N is the controller pair whose host side is dummy_hcd.N.
    tray_options() { echo "--usb dummy_udc.$(($1 - 1))"; }
    tray_location() { echo "usb-dummy_hcd.$(($1 - 1))-1"; }
    [ "$(ls /sys/class/udc | wc -l)" -ge 3 ] || {
        marker "FAIL boot: not three USB device controllers: $(ls /sys/class/udc)"
        finish
    }
elif [ ! -c /dev/uhid ]; then
    marker "FAIL boot: no /dev/uhid"
    finish
fi

# zt.only=NAME[,NAME...] on the kernel command line runs only those scenarios.
only=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^zt\.only=//p' | tr ',' ' ')

# zt.bench=1 (bench/run.sh --usb): the USB benchmark instead of the scenarios.
if grep -qw zt.bench=1 /proc/cmdline; then
    . /data/usb_bench.sh
    finish
fi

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
scenario paced-update 0 0 "--scenario success --pace" "switch=yes verdict=complete" transcript full_update.txt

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
    # It has taken its locks before its first line.
    steps=0
    until grep -q '^Search OTA device$' "$dir/out" 2>/dev/null || [ $steps -ge 400 ]; do
        steps=$((steps + 1))
        sleep 0.05
    done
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
# The dongle's opens are what shows its writers.
[ "$opens_seen" = no ] || one_writer
# Over USB: each thing a gadget needs taken away in turn, and the dongle
# says what is missing in one line, exit status 2, and leaves no gadget.
usb_setup_errors() {
    scenario_begin usb-setup-errors || return 0
    # expect_refusal LINE COMMAND...: the dongle (COMMAND) refuses with LINE.
    expect_refusal() {
        line=$1
        shift
        gadgets=$(ls /sys/kernel/config/usb_gadget 2>/dev/null)
        "$@" >"$dir/out" 2>"$dir/err"
        status=$?
        [ "$status" = 2 ] || problem "exit status $status, not 2, for \"$line\""
        [ "$(cat "$dir/err")" = "zt461k-virtual-dongle: $line" ] || problem "said '$(cat "$dir/err")', not \"$line\""
        [ "$(ls /sys/kernel/config/usb_gadget 2>/dev/null)" = "$gadgets" ] || problem "a gadget was left after \"$line\""
    }
    reload() { insmod "/modules/$1.ko" $(module_parameters "$1.ko") || problem "insmod $1 failed"; }
    expect_refusal "no USB device controller dummy_udc.7 in /sys/class/udc" "$dongle_program" --usb dummy_udc.7
    dongle_start "$dir/first.err" --usb dummy_udc.0
    expect_refusal "the USB device controller dummy_udc.0 is busy: another gadget is bound to it" \
        "$dongle_program" --usb dummy_udc.0
    kill -TERM "$dongle"
    wait "$dongle"
    grep -q '^virtual dongle: switch=no ' "$dir/first.err" || problem "the first dongle did not end with its verdict"
    [ -z "$(ls /sys/kernel/config/usb_gadget)" ] || problem "the first dongle left its gadget"

    mkdir -p /etc
    printf 'root:x:0:0:root:/root:/bin/sh\nzt:x:1000:1000::/tmp:/bin/sh\n' >/etc/passwd
    printf 'root:x:0:\nzt:x:1000:\n' >/etc/group
    expect_refusal "--usb needs root: it makes a USB gadget in configfs" su -s /bin/sh zt -c "$dongle_program --usb"
    rm /etc/passwd /etc/group

    rmmod usb_f_hid
    expect_refusal "the USB HID function is not loaded (modprobe usb_f_hid)" "$dongle_program" --usb
    reload usb_f_hid
    rmmod dummy_hcd
    expect_refusal "no USB device controller in /sys/class/udc (modprobe dummy_hcd, or the driver of the board's device port)" \
        "$dongle_program" --usb
    reload dummy_hcd
    rmmod usb_f_hid
    umount /sys/kernel/config
    rmmod libcomposite
    expect_refusal "configfs is not mounted (mount -t configfs none /sys/kernel/config)" "$dongle_program" --usb
    mount -t configfs configfs /sys/kernel/config
    expect_refusal "libcomposite is not loaded (modprobe libcomposite)" "$dongle_program" --usb
    reload libcomposite
    reload usb_f_hid
    [ "$(ls /sys/class/udc | wc -l)" = 3 ] || problem "the controllers did not come back"
    scenario_end
}
# Over USB the node is the kernel's own: under a USB interface of a
# full-speed device on the controller's port, with the kernel's phys; and
# the dongle leaves no gadget behind when told to end.
usb_device() {
    scenario_begin usb-device || return 0
    dongle_start "$dir/dongle.err" --usb dummy_udc.1 --scenario decoy-interface
    n=0
    for link in /sys/class/hidraw/hidraw*; do
        path=$(readlink -f "$link/device")
        case $path in
        */usb2/2-1/2-1:1.$n/0003:145F:02F3.*) ;;
        *) problem "interface $n: $path is not under the USB interface 2-1:1.$n" ;;
        esac
        grep -qx "HID_PHYS=usb-dummy_hcd.1-1/input$n" "$link/device/uevent" ||
            problem "interface $n: $(grep HID_PHYS "$link/device/uevent"), not usb-dummy_hcd.1-1/input$n"
        n=$((n + 1))
    done
    [ "$n" = 2 ] || problem "$n hidraw nodes, not 2"
    [ "$(cat /sys/bus/usb/devices/2-1/speed)" = 12 ] || problem "not full speed: $(cat /sys/bus/usb/devices/2-1/speed)"
    kill -TERM "$dongle"
    wait "$dongle"
    [ -z "$(ls /sys/kernel/config/usb_gadget)" ] || problem "the gadget was left after SIGTERM"
    [ -z "$(ls /sys/class/hidraw)" ] || problem "hidraw nodes were left after SIGTERM"
    scenario_end && return 0
    show "dongle stderr:" "$dir/dongle.err"
}
if [ "$opens_seen" = no ]; then
    usb_device
    usb_setup_errors
    # Where the host reads a capture (run_system_test.sh --capture-check).
    if [ -f /data/usb_capture.sh ]; then
        . /data/usb_capture.sh
        usb_capture
    fi
fi

# With the Debian package laid in: udevd applies the package's rule, and a
# user in plugdev runs the installed tool.
if [ -x /usr/bin/zt461k-ota ] && [ -x /bin/udevadm ]; then
    . /data/package_checks.sh
fi

finish
