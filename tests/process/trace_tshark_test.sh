#!/usr/bin/env bash
# The sim's trace read by Debian's tshark with the shipped dissector: every
# data packet, every data request offset and the final status come out as the
# run had them, a frame with a wrong checksum is shown as bad, --all traces
# every dongle, a run killed mid-transfer leaves a trace that reads to its
# end, an event longer than a packet's comment holds leaves the file whole,
# and a trace that cannot be created, or onto a FIFO or standard output, ends
# the run at once. In a usbmon capture, the output reports the host sends as
# SET_REPORT are decoded too.
# Usage: trace_tshark_test.sh PATH_TO_zt461k-ota-sim PATH_TO_DISSECTOR PATH_TO_usb_capture_file
#        PATH_TO_long_event_trace
set -u
sim=$1
dissector=$2
usb_capture_file=$3
long_event_trace=$4
command -v tshark >/dev/null || { echo "tshark is missing: scripts/deps.sh test installs it"; exit 1; }
. "$(dirname "$0")/checks.sh"
fast=(--link instant --reenumerate-delay-ms 0 --no-progress)
run() { "$sim" "${fast[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null; status=$?; }
# Where the package is installed, Wireshark loads its dissector by itself, and
# a second copy named with -X would clash with it: that one must be ours.
load=(-X "lua_script:$dissector")
installed="$(tshark -G folders 2>/dev/null | awk -F'\t' '/^Global Lua Plugins/ { print $2 }')/zt461k-ota.lua"
if [ -f "$installed" ]; then
  cmp -s "$installed" "$dissector" || { echo "FAILED: $installed is not $dissector"; exit 1; }
  load=()
fi
# Fields of the frames that match FILTER, one line each; the personal
# configuration stays out of it.
tshark_read() { HOME=$work tshark "${load[@]}" "$@" 2>>"$work/tshark.err"; }
fields() { # trace, filter, field...
  local trace=$1 filter=$2
  shift 2
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  tshark_read -r "$trace" -Y "$filter" -T fields "${args[@]}"
}

# 5000 bytes: 20 blocks of 256, each sent as five packets.
run --image-size 5000 --trace "$work/ok.pcapng"
check "a traced update succeeds" [ "$status" -eq 0 ]
fields "$work/ok.pcapng" 'zt461k.cmd == 0x82' zt461k.block_offset zt461k.sub_offset >"$work/packets"
check "tshark shows the 100 data packets" [ "$(wc -l <"$work/packets")" -eq 100 ]
check "each block's packets at sub-offsets 0, 52, 104, 156, 208" \
  [ "$(grep -c $'^0x00000300\t\(0\|52\|104\|156\|208\)$' "$work/packets")" -eq 5 ]
fields "$work/ok.pcapng" 'zt461k.cmd == 0x02 && zt461k.status == 0' zt461k.request_offset >"$work/requests"
check "every data request offset, in order" \
  [ "$(cat "$work/requests")" = "$(for i in $(seq 0 19); do printf '0x%08x\n' $((i * 256)); done)" ]
check "the final status is success" [ "$(fields "$work/ok.pcapng" zt461k.final_status zt461k.final_status)" = 0x01 ]
check "no checksum is bad" [ -z "$(fields "$work/ok.pcapng" 'zt461k.checksum.good == 0' frame.number)" ]
check "the events end with the exit status" \
  [ "$(fields "$work/ok.pcapng" frame.comment frame.comment | tail -n 1)" = "exit status 0" ]
check "tshark read the trace without a complaint" bash -c "! grep -qi 'error\|malformed' '$work/tshark.err'"

run --scenario checksum-error-before-identity --trace "$work/bad.pcapng"
check "the identity answers with a wrong checksum are shown as bad" \
  [ "$(fields "$work/bad.pcapng" 'zt461k.checksum.good == 0 && zt461k.cmd == 0x80' frame.number | wc -l)" -eq 2 ]

run --dongles 2 --all --trace "$work/tray.pcapng"
check "--all: the tray succeeds" [ "$status" -eq 0 ]
check "--all: two bootloaders, each device with its final status" \
  [ "$(fields "$work/tray.pcapng" zt461k.final_status usb.device_address | sort -u | wc -l)" -eq 2 ]

# Killed mid-transfer: the trace holds every block written until then.
"$sim" --link usb-fs --no-progress --scenario large-image --trace "$work/killed.pcapng" >/dev/null 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 200); do
  [ "$(fields "$work/killed.pcapng" 'zt461k.cmd == 0x82' frame.number 2>/dev/null | wc -l)" -ge 10 ] && break
  sleep 0.05
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
tshark_read -r "$work/killed.pcapng" >/dev/null
read_status=$?
check "a run killed mid-transfer leaves a trace that tshark reads to its end" [ "$read_status" -eq 0 ]
check "... with the data packets sent before the kill" \
  [ "$(fields "$work/killed.pcapng" 'zt461k.cmd == 0x82' frame.number | wc -l)" -ge 10 ]

# A usbmon capture with the descriptors that make the interface a HID one:
# the HID dissector would take the SET_REPORT transfers as its own.
"$usb_capture_file" "$work/set_report.pcap"
check "usbmon: the SET_REPORT identity query and switch, the interrupt identity answer" \
  [ "$(fields "$work/set_report.pcap" zt461k.cmd zt461k.cmd zt461k.checksum.good | tr '\t\n' ' ;')" = \
    "0x00 1;0x80 1;0x03 1;" ]

# An enumeration of 3000 interfaces: some 150 KB of text, in three pieces.
"$long_event_trace" "$work/long.pcapng" 3000
tshark_read -r "$work/long.pcapng" >/dev/null
read_status=$?
check "an event longer than a comment holds: tshark reads the whole file" [ "$read_status" -eq 0 ]
fields "$work/long.pcapng" frame.comment frame.comment >"$work/comments"
check "... its pieces in order, then the exit status" \
  [ "$(cut -c1-6 "$work/comments" | tr '\n' ',')" = "[1/3] ,[2/3] ,[3/3] ,exit s," ]
check "... the last piece ends with the last interface" grep -q 'location emu-3000); look 1$' "$work/comments"

# Onto a FIFO that nobody reads, the run would wait before it starts: one line
# and exit 1 instead, well within the time limit.
mkfifo "$work/fifo"
timeout 60 "$sim" "${fast[@]}" --trace "$work/fifo" >"$work/out" 2>"$work/err" </dev/null
status=$?
check "a trace onto a FIFO: exit 1 at once, never a wait" [ "$status" -eq 1 ]
check "... one line that says why" \
  [ "$(cat "$work/out")" = "Cannot open the trace file $work/fifo: is a FIFO, not a regular file" ]
check "... and the dongle untouched" grep -q ': final status none, image not written, 0 blocks served$' "$work/err"
# Into the file that standard output writes to, pcapng would mix with the lines.
timeout 60 "$sim" "${fast[@]}" --trace /dev/stdout >"$work/stdout.txt" 2>"$work/err" </dev/null
status=$?
check "a trace onto standard output: exit 1, the one line alone in the output" \
  [ "$status: $(cat "$work/stdout.txt")" = "1: Cannot open the trace file /dev/stdout: is the standard output" ]

run --trace "$work/no-such-folder/trace.pcapng"
check "a trace that cannot be created: one line, exit 1, the dongle untouched" \
  bash -c "[ $status -eq 1 ] && [ \$(wc -l <'$work/out') -eq 1 ] \
    && grep -q '^Cannot open the trace file $work/no-such-folder/trace.pcapng: ' '$work/out' \
    && grep -q ': final status none, image not written, 0 blocks served$' '$work/err'"
finish
