# Sourced by run_system_test.sh --usb on this machine, after the guest: the
# files of the guest's usb-capture scenario (usb_capture.sh) taken out of its
# console markers, and the capture read by Debian's tshark with the shipped
# dissector and by the replay's reader. Uses test_name, capture_check and
# dissector (and sim, for the replay) from the test (kernel_capture_test.sh runs the same reading on a
# capture kept in the repository).

# host_file NAME WORK: decodes the guest's file NAME into WORK/NAME; false,
# saying so, where the guest did not send it or it arrived damaged.
host_file() {
    local name=$1 work=$2 size sum
    read -r size sum < <(sed -n "s/^FILE $name //p" "$work/markers") || true
    if [ -z "$size" ]; then
        echo "$test_name: the guest sent no $name"
        return 1
    fi
    sed -n "s/^= $name //p" "$work/markers" | base64 -d >"$work/$name" 2>/dev/null || true
    if [ "$(wc -c <"$work/$name")" != "$size" ] || [ "$(sha256sum "$work/$name" | cut -d' ' -f1)" != "$sum" ]; then
        echo "$test_name: $name came out of the guest damaged ($(wc -c <"$work/$name") of $size bytes)"
        return 1
    fi
}

# capture_tshark WORK: the data packets, the data request offsets (those of
# the transcript, in order) and the final status as tshark shows them.
capture_tshark() {
    local work=$1 load=(-X "lua_script:$dissector") installed faults=0
    # Where the package is installed, Wireshark loads its dissector by itself.
    installed="$(tshark -G folders 2>/dev/null | awk -F'\t' '/^Global Lua Plugins/ { print $2 }')/zt461k-ota.lua"
    if [ -f "$installed" ]; then
        cmp -s "$installed" "$dissector" || { echo "$test_name: $installed is not $dissector"; return 1; }
        load=()
    fi
    fields() { # filter, field...
        local filter=$1 args=()
        shift
        for f in "$@"; do args+=(-e "$f"); done
        HOME=$work tshark "${load[@]}" -r "$work/capture.pcap" -Y "$filter" -T fields "${args[@]}" 2>>"$work/tshark.err"
    }
    local requests blocks
    requests=$(sed -n 's/^Rx data req offset=//p' "$work/transcript.txt" | while read -r offset; do
        printf '0x%08x\n' "$offset"
    done)
    blocks=$(echo "$requests" | grep -c .)
    fault() { echo "$test_name: tshark: $*"; faults=$((faults + 1)); }
    [ "$blocks" -gt 0 ] || fault "the transcript names no data request"
    [ "$(fields 'zt461k.cmd == 0x82' frame.number | wc -l)" = $((blocks * 5)) ] ||
        fault "not $((blocks * 5)) data packets ($(fields 'zt461k.cmd == 0x82' frame.number | wc -l))"
    [ "$(fields 'zt461k.cmd == 0x02 && zt461k.status == 0' zt461k.request_offset)" = "$requests" ] ||
        fault "the data request offsets are not the transcript's"
    [ "$(fields zt461k.final_status zt461k.final_status)" = 0x01 ] || fault "the final status is not success (0x01)"
    [ -z "$(fields 'zt461k.checksum.good == 0' frame.number)" ] || fault "a checksum shown as bad"
    ! grep -qi 'error\|malformed' "$work/tshark.err" || fault "complained: $(head -n 3 "$work/tshark.err")"
    [ "$faults" = 0 ]
}

# replay_capture WORK: the sim plays the captured dongle's side
# (zt461k-ota-sim --replay WORK/capture.pcap) to the tool's update of the same
# image, whose lines must be the captured run's, WORK/transcript.txt. A
# kernel's capture keeps its recorded delays, not the tool's polls, so a busy
# machine's "wait rsp" lines are left out of the comparison. Uses sim from the
# test; where the test names no sim, the capture is only read.
replay_capture() {
    local work=$1 status=0
    [ -n "${sim:-}" ] || return 0
    "$sim" -f "$work/image.bin" --replay "$work/capture.pcap" >"$work/replay.out" 2>"$work/replay.err" || status=$?
    if [ "$status" != 0 ] ||
        ! cmp -s <(grep -vx 'wait rsp' "$work/transcript.txt") <(grep -vx 'wait rsp' "$work/replay.out"); then
        echo "$test_name: the replay of the capture (status $status) does not give the captured run's lines:"
        diff "$work/transcript.txt" "$work/replay.out" | head -n 20
        head -n 5 "$work/replay.err"
        return 1
    fi
    echo "$test_name: the replay of the capture gives the captured run's lines"
}

# capture_reads_as_update WORK: true if WORK/capture.pcap reads as the update
# of WORK/image.bin that WORK/transcript.txt shows, in tshark and in the
# replay's reader; says what is wrong otherwise.
capture_reads_as_update() {
    local work=$1
    capture_tshark "$work" || return 1
    editcap -F pcapng "$work/capture.pcap" "$work/capture.pcapng"
    "$capture_check" "$work/capture.pcapng" "$work/image.bin" "$work/transcript.txt" || {
        echo "$test_name: the replay's reader does not read the capture as the update (above)"
        return 1
    }
    echo "$test_name: the capture reads as the update, in tshark and in the replay's reader"
}

# capture_checks WORK: true if the guest's capture came out whole and reads
# as the update it was.
capture_checks() {
    local work=$1 name
    # A run of other scenarios alone (--only) has no capture to check.
    grep -q '^BEGIN usb-capture$' "$work/markers" || return 0
    for name in capture.pcap transcript.txt image.bin; do
        host_file "$name" "$work" || return 1
    done
    capture_reads_as_update "$work" || return 1
    replay_capture "$work"
}
