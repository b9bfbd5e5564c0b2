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

marker() { echo "ZT-SYSTEM $*"; }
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

# Drops what may come in any number: "wait rsp" lines anywhere, and
# "Device no found" lines while the dongle re-enumerates, that is between the
# application-mode selection ("63") and the bootloader's; with udev running,
# also the refusals of the bootloader's node before udev has applied its rule.
normalise() {
    awk '$0 == "wait rsp" { next }
         $0 == "63" { selections++ }
         $0 == "Device no found" && selections == 1 { next }
         /^Permission denied on .*, trying again$/ && selections == 1 { next }
         { print }' "$1"
}

# The shell reaps its children only in `wait`: an ended dongle stays a zombie
# until then, and `kill -0` still finds it.
running() {
    [ -r "/proc/$dongle/stat" ] && [ "$(sed 's/.*) //' "/proc/$dongle/stat" | cut -c1)" != Z ]
}

# True once the dongle has ended, within N steps of 50 ms.
ends_within() {
    steps=0
    while running; do
        [ $steps -ge "$1" ] && return 1
        steps=$((steps + 1))
        usleep 50000
    done
}

show() { sed "s/^/ZT-SYSTEM |   /" "$1" | head -n 40; }

# How the tool is run (a command taking the tool's arguments), and what is
# done once the dongle is up and before the tool runs.
tool_command=zt461k-ota
before_tool=:

# scenario NAME TOOL_STATUS DONGLE_STATUS DONGLE_OPTIONS DONGLE_FACTS CHECK VALUE
#   DONGLE_FACTS: words that must appear in the dongle's outcome line
#   CHECK VALUE:  transcript FILE (compared after normalise), last LINE,
#                 blocks N (N data requests served, then "OTA Success!"), or
#                 matches REGEX (the last line, an extended regular expression)
scenario() {
    name=$1 want_tool=$2 want_dongle=$3 options=$4 facts=$5 check=$6 value=$7
    if [ -n "$only" ] && ! echo " $only " | grep -q " $name "; then
        return
    fi
    marker "BEGIN $name"
    begun=$(cut -d' ' -f1 /proc/uptime)
    dir=/tmp/$name
    mkdir -p "$dir"
    problems=""
    problem() { problems="$problems; $*"; }

    # shellcheck disable=SC2086 # the options are words
    zt461k-virtual-dongle $options --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    dmesg -c >/dev/null
    zt461k-virtual-dongle $options 2>"$dir/dongle.err" &
    dongle=$!

    # The dongle says which mode it is in once every interface has its node.
    tries=0
    until grep -q " mode, VID " "$dir/dongle.err" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 500 ] || ! running; then
            problem "the dongle did not come up"
            break
        fi
        usleep 10000
    done

    $before_tool
    start=$(cut -d' ' -f1 /proc/uptime)
    timeout 120 $tool_command -f "$dir/image.bin" >"$dir/out" 2>"$dir/err"
    tool=$?
    end=$(cut -d' ' -f1 /proc/uptime)

    # A dongle whose update is over ends once the tool has closed it; any
    # other is told to end, and reports what it saw either way.
    ends_within 4 || { kill -TERM $dongle 2>/dev/null; ends_within 40; } || {
        problem "the dongle did not end on SIGTERM"
        kill -KILL $dongle 2>/dev/null
    }
    wait $dongle
    dongle_status=$?

    [ "$tool" = "$want_tool" ] || problem "tool exit status $tool, expected $want_tool"
    [ -s "$dir/err" ] && problem "the tool wrote to stderr"
    [ "$dongle_status" = "$want_dongle" ] || problem "dongle exit status $dongle_status, expected $want_dongle"
    verdict=$(grep "^virtual dongle: switch=" "$dir/dongle.err")
    for fact in $facts; do
        echo " $verdict " | grep -q " $fact " || problem "dongle did not report $fact"
    done
    if dmesg | grep -q "queue is full"; then
        problem "the kernel dropped output reports (uhid queue full)"
    fi
    case $check in
    transcript)
        normalise "$dir/out" >"$dir/out.normal"
        if ! cmp -s "$dir/out.normal" "/data/$value"; then
            problem "transcript differs from $value"
            diff -u "/data/$value" "$dir/out.normal" >"$dir/diff"
        fi
        ;;
    last)
        [ "$(tail -n 1 "$dir/out")" = "$value" ] || problem "last line is not \"$value\""
        ;;
    matches)
        tail -n 1 "$dir/out" | grep -Eq "$value" || problem "last line does not match $value"
        ;;
    blocks)
        served=$(grep -c "^Rx data req offset=" "$dir/out")
        [ "$served" = "$value" ] || problem "$served data requests served, expected $value"
        [ "$(tail -n 1 "$dir/out")" = "OTA Success!" ] || problem "last line is not \"OTA Success!\""
        ;;
    esac

    timing=$(awk -v a="$begun" -v b="$start" -v c="$end" -v d="$(cut -d' ' -f1 /proc/uptime)" \
        'BEGIN { printf "tool %.2f s, scenario %.2f s", c - b, d - a }')
    if [ -z "$problems" ]; then
        marker "PASS $name ($timing)"
        return
    fi
    marker "FAIL $name${problems}"
    if [ -s "$dir/diff" ]; then
        marker "| transcript diff (expected, actual):"
        show "$dir/diff"
    else
        marker "| tool stdout:"
        show "$dir/out"
    fi
    marker "| tool stderr:"
    show "$dir/err"
    marker "| dongle stderr:"
    show "$dir/dongle.err"
    dmesg | grep -i -e hid -e uhid | tail -n 5 >"$dir/dmesg"
    marker "| kernel:"
    show "$dir/dmesg"
}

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
    name=list-interfaces
    if [ -n "$only" ] && ! echo " $only " | grep -q " $name "; then
        return
    fi
    marker "BEGIN $name"
    dir=/tmp/$name
    mkdir -p "$dir"
    problems=""
    problem() { problems="$problems; $*"; }
    zt461k-virtual-dongle --scenario decoy-interface 2>"$dir/dongle.err" &
    dongle=$!
    tries=0
    until grep -q " mode, VID " "$dir/dongle.err" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -gt 500 ] && { problem "the dongle did not come up"; break; }
        usleep 10000
    done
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
    if [ -z "$problems" ]; then
        marker "PASS $name"
        return
    fi
    marker "FAIL $name${problems}"
    show "$dir/out"
    show "$dir/none"
    show "$dir/err"
}
list_interfaces

# With the Debian package laid in: udevd applies the package's rule, and a
# user in plugdev runs the installed tool.
if [ -x /usr/bin/zt461k-ota ] && [ -x /bin/udevadm ]; then
    . /data/package_checks.sh
fi

finish
