#!/bin/bash
# Runs in the Wine system-test guest, in a chroot of the host's root: starts
# Wine's server and services once, then runs zt461k-ota.exe against
# zt461k-virtual-dongle in each scenario and prints one result marker per
# scenario. The programs are in /tmp/zt; the kernel command line names the
# prefix (zt.prefix), the scenarios to run (zt.only) and how many times the
# full update runs (zt.repeat).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cmdline_arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^zt\.$1=//p"; }
export WINEPREFIX=$(cmdline_arg prefix) WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LC_ALL=C.UTF-8 HOME=/tmp
only=$(cmdline_arg only | tr ',' ' ')
repeat=$(cmdline_arg repeat)
repeat=${repeat:-1}
bin=/tmp/zt
wine=/usr/lib/wine/wine64
app_ids=145f:2f3
boot_ids=3206:1

marker() { echo "ZT-SYSTEM $*"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.1f", b - a }'; }

began=$(uptime_s)
# winebus follows hotplug through udevd's events: without udevd it watches
# /dev itself, and then Windows lost the dongle again seconds after it came.
# udevd comes unpacked from Debian's package (zt.udev), not installed; it is
# udevadm under the name systemd-udevd.
mkdir -p /run/udev
(exec -a systemd-udevd "$(cmdline_arg udev)/bin/udevadm" --daemon --resolve-names=never) </dev/null >/dev/null 2>&1 ||
    marker "FAIL boot: udevd did not start"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
"$wine" wineboot </dev/null >/dev/null 2>&1
marker "| wineboot $(since "$began") s"

# Drops what may come in any number, as the Linux runs do: "wait rsp" lines,
# and "Device no found" while the dongle re-enumerates; and there also
# "Cannot find correct device": winebus lists a new device's interfaces one
# after another, so the tool may first see only the decoy of the two.
normalise() {
    awk '$0 == "wait rsp" { next }
         $0 == "63" { selections++ }
         ($0 == "Device no found" || $0 == "Cannot find correct device") && selections == 1 { next }
         { print }' "$1"
}

show() { sed "s/^/ZT-SYSTEM |   /" "$1" | head -n 40; }

# scenario NAME TOOL_STATUS DONGLE_STATUS DONGLE_OPTIONS DONGLE_FACTS CHECK VALUE
#   as in the Linux guest; DONGLE_FACTS cannot name the opened interfaces:
#   winebus opens every hidraw node itself, whichever the tool picks.
scenario() {
    local name=$1 want_tool=$2 want_dongle=$3 options=$4 facts=$5 check=$6 value=$7
    if [ -n "$only" ] && ! echo " $only " | grep -q " ${name%%#*} "; then
        return
    fi
    marker "BEGIN $name"
    local begun dir problems="" tool dongle dongle_status verdict start end
    begun=$(uptime_s)
    dir=/tmp/run/$name
    mkdir -p "$dir"
    problem() { problems="$problems; $*"; }

    # shellcheck disable=SC2086 # the options are words
    "$bin/zt461k-virtual-dongle" $options --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    dmesg -c >/dev/null
    # A real dongle takes time to come back as its bootloader, and its
    # interfaces go one after another; Wine loses a device that does neither.
    "$bin/zt461k-virtual-dongle" $options --reenumerate-delay-ms 1500 --unplug-gap-ms 500 2>"$dir/dongle.err" &
    dongle=$!
    local tries=0
    until grep -q " mode, VID " "$dir/dongle.err" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 500 ] || ! kill -0 $dongle 2>/dev/null; then
            problem "the dongle did not come up"
            break
        fi
        sleep 0.01
    done
    "$wine" "$bin/hid_wait.exe" present 30000 $app_ids $boot_ids >"$dir/listed" 2>&1 ||
        problem "Windows did not list the dongle: $(cat "$dir/listed")"

    start=$(uptime_s)
    (cd "$dir" && timeout 180 "$wine" "$bin/zt461k-ota.exe" -f image.bin </dev/null >"$dir/out" 2>"$dir/err")
    tool=$?
    end=$(uptime_s)
    tr -d '\r' <"$dir/out" >"$dir/out.lf" && mv "$dir/out.lf" "$dir/out"

    # winebus keeps the nodes open after the tool has ended, so the dongle is
    # told to end, and reports what it saw either way.
    sleep 0.2
    kill -TERM $dongle 2>/dev/null
    timeout 20 tail --pid=$dongle -f /dev/null || { problem "the dongle did not end on SIGTERM"; kill -KILL $dongle; }
    wait $dongle
    dongle_status=$?
    "$wine" "$bin/hid_wait.exe" absent 30000 $app_ids $boot_ids >"$dir/gone" 2>&1 ||
        problem "Windows still lists the dongle: $(cat "$dir/gone")"

    [ "$tool" = "$want_tool" ] || problem "tool exit status $tool, expected $want_tool"
    [ -s "$dir/err" ] && problem "the tool wrote to stderr"
    [ "$dongle_status" = "$want_dongle" ] || problem "dongle exit status $dongle_status, expected $want_dongle"
    verdict=$(grep "^virtual dongle: switch=" "$dir/dongle.err")
    for fact in $facts; do
        echo " $verdict " | grep -q " $fact " || problem "dongle did not report $fact"
    done
    dmesg | grep -q "queue is full" && problem "the kernel dropped output reports (uhid queue full)"
    case $check in
    transcript)
        normalise "$dir/out" >"$dir/out.normal"
        if ! cmp -s "$dir/out.normal" "$bin/$value"; then
            problem "transcript differs from $value"
            diff -u "$bin/$value" "$dir/out.normal" >"$dir/diff"
        fi
        ;;
    last)
        [ "$(tail -n 1 "$dir/out")" = "$value" ] || problem "last line is not \"$value\""
        ;;
    esac

    local timing
    timing="tool $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s, scenario $(since "$begun") s"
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
}

for i in $(seq 1 "$repeat"); do
    scenario "full-update#$i" 0 0 "--scenario success" "switch=yes verdict=complete" transcript full_update.txt
done
scenario already-in-bootloader 0 0 "--scenario already-in-bootloader" "switch=no verdict=complete" \
    transcript already_in_bootloader.txt
scenario decoy-interface 0 0 "--scenario decoy-interface" "verdict=complete" transcript full_update.txt
scenario image-refused 1 1 "--scenario image-refused" "switch=yes image_answer=0x3 blocks=0" last "Image error rsp=0x3"
scenario error-status 1 1 "--scenario error-status" "switch=yes final=0x5" last "OTA Error=0x5"
scenario disconnect-mid-transfer 1 1 "--scenario disconnect-mid-transfer" "blocks=2 final=none" \
    last "Device disconnected"
/usr/lib/wine/wineserver -k >/dev/null 2>&1
