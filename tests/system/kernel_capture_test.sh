#!/usr/bin/env bash
# The USB system test's reading of its capture (capture_checks.sh), on a
# capture the kernel wrote in that test's guest and that is kept here
# (kernel_capture/: usbmon through tcpdump, the tool's transcript, the image),
# so that it runs on every machine, QEMU or not: the capture reads as the
# update, and a transcript or an image that differ from it are found out.
# Usage: kernel_capture_test.sh PATH_TO_usb_capture_check PATH_TO_DISSECTOR
set -u
capture_check=$1
dissector=$2
here=$(cd "$(dirname "$0")" && pwd)
test_name="kernel capture"
if ! command -v tshark >/dev/null || ! command -v editcap >/dev/null; then
  echo "tshark or editcap is missing: scripts/deps.sh test installs them"
  exit 1
fi
. "$here/capture_checks.sh"
. "$here/../process/checks.sh"

fresh() { # folder: the kept capture, transcript and image
  mkdir -p "$1"
  cp "$here"/kernel_capture/* "$1/"
}

fresh "$work/kept"
check "the kept capture reads as its update" capture_reads_as_update "$work/kept"

fresh "$work/other-request"
sed -i 's/^Rx data req offset=0x300$/Rx data req offset=0x400/' "$work/other-request/transcript.txt"
capture_tshark "$work/other-request" >"$work/other-request/tshark.out"
status=$?
check "a transcript with another data request: tshark's offsets differ" \
  bash -c "[ $status = 1 ] && grep -q 'data request offsets are not the transcript' '$work/other-request/tshark.out'"
"$capture_check" "$work/kept/capture.pcapng" "$work/kept/image.bin" "$work/other-request/transcript.txt" \
  >"$work/other-request/reader.out"
status=$?
check "... and the replay's reader's" \
  bash -c "[ $status = 1 ] && grep -qx 'the data requests differ from the transcript.s' '$work/other-request/reader.out'"

fresh "$work/other-image"
printf '\x5a' | dd of="$work/other-image/image.bin" bs=1 seek=1000 conv=notrunc status=none
"$capture_check" "$work/kept/capture.pcapng" "$work/other-image/image.bin" "$work/kept/transcript.txt" \
  >"$work/other-image/reader.out"
status=$?
check "an image that differs in one byte: its data packet is found out" \
  bash -c "[ $status = 1 ] && grep -q ': the image.s bytes at 976 differ$' '$work/other-image/reader.out'"
finish
