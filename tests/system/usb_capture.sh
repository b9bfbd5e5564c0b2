# The USB guest's capture of an update, sourced by guest_init.sh (busybox sh)
# after scenario_runner.sh: the kernel's usbmon records the tool updating a
# USB virtual dongle from its normal mode, enumeration included (tcpdump
# listens before the gadget binds). The capture, the tool's transcript and the
# image go to the host through the console (guest_file), where
# capture_checks.sh reads them.

# guest_file NAME PATH: the file as base64 lines "= NAME ...", after a line
# "FILE NAME SIZE SHA256" that lets the host check what it decodes.
guest_file() {
    marker "FILE $1 $(wc -c <"$2") $(sha256sum "$2" | cut -d' ' -f1)"
    base64 "$2" | sed "s/^/ZT-SYSTEM = $1 /"
}

usb_capture() {
    scenario_begin usb-capture || return 0
    # Controller K's host side is bus K+1.
    controller=dummy_udc.0
    bus=1
    "$dongle_program" --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    # tcpdump gives up root for a user of its own, unless told to stay root;
    # either way it looks the user up.
    made_passwd=""
    if [ ! -e /etc/passwd ]; then
        mkdir -p /etc
        echo 'root:x:0:0:root:/root:/bin/sh' >/etc/passwd
        made_passwd=yes
    fi
    tcpdump -Z root -U -s 0 -i "usbmon$bus" -w "$dir/capture.pcap" 2>"$dir/tcpdump.err" &
    capture=$!
    tries=0
    until grep -q "listening on usbmon$bus," "$dir/tcpdump.err"; do
        tries=$((tries + 1))
        if [ $tries -gt 500 ] || ! running "$capture"; then
            problem "tcpdump did not start listening on usbmon$bus"
            break
        fi
        sleep 0.01
    done
    dongle_start "$dir/dongle.err" --usb "$controller" --scenario success
    run_tool
    tool=$?
    dongle_stop "$dongle"
    # The gadget's unbinding is the bootloader's departure; give the hub's
    # work a moment to reach the capture.
    sleep 0.2
    kill -INT "$capture" 2>/dev/null
    ends_within "$capture" 100 || problem "tcpdump did not end on SIGINT"
    wait "$capture"
    [ -n "$made_passwd" ] && rm /etc/passwd

    [ "$tool" = 0 ] || problem "tool exit status $tool, expected 0"
    [ "$(tail -n 1 "$dir/out")" = "OTA Success!" ] || problem "last line is not \"OTA Success!\""
    [ "$dongle_status" = 0 ] || problem "dongle exit status $dongle_status, expected 0"
    [ -s "$dir/capture.pcap" ] || problem "tcpdump wrote no capture"
    if scenario_end "$(sed -n 's/^\([0-9]* packets captured\)$/\1/p' "$dir/tcpdump.err")"; then
        guest_file capture.pcap "$dir/capture.pcap"
        guest_file transcript.txt "$dir/out"
        guest_file image.bin "$dir/image.bin"
        return 0
    fi
    show "tool stdout:" "$dir/out"
    show "tool stderr:" "$dir/err"
    show "dongle stderr:" "$dir/dongle.err"
    show "tcpdump:" "$dir/tcpdump.err"
}
