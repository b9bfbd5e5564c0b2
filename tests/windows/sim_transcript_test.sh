#!/usr/bin/env bash
# Runs emulated updates with zt461k-ota-sim built for this machine and with the
# Windows build, and checks that both print the same transcript byte for byte
# (but for the "wait rsp" lines of a stall) and end with the same exit status.
# Usage: sim_transcript_test.sh HOST_SIM WINDOWS_SIM_LAUNCHER
set -u
host=$1
windows=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0
failed=0

# An image of the dongle's product (pid 0x2f3, vid 0x145f) in a folder and a
# file named in Chinese, given by a relative path that both builds resolve
# alike.
mkdir '固件 目录'
{
  head -c 25 /dev/zero
  printf '\xf3\x02\x5f\x14\0\0V010f'
  head -c 1500 /dev/zero | tr '\0' 'Z'
} >'固件 目录/更新.bin'

compare() { # expected status, scenario options and tool arguments...
  local expected=$1
  shift
  "$host" "$@" >host.out 2>/dev/null </dev/null &
  "$windows" "$@" >windows.out 2>/dev/null </dev/null
  local windows_status=$?
  wait $!
  local host_status=$?
  # A "wait rsp" line comes only where the machine stalled a run for 100 ms.
  grep -v -x 'wait rsp' host.out >host.lines
  grep -v -x 'wait rsp' windows.out >windows.lines
  if [ "$host_status" -eq "$expected" ] && [ "$windows_status" -eq "$expected" ] && [ -s host.out ] &&
    cmp -s host.lines windows.lines; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $* (exit: host $host_status, Windows $windows_status, expected $expected)"
    diff host.lines windows.lines | head -40
  fi
}

# Scenarios whose lines from the delivery thread and from the main thread
# may interleave differently from run to run (malformed frames arriving while
# the main thread prints) are left out: their order is not fixed on either
# platform.
compare 0 --scenario success
compare 0 -f '固件 目录/更新.bin'
compare 0 --scenario already-in-bootloader
compare 0 --scenario decoy-interface
compare 0 --scenario refused-interface
compare 1 --scenario all-interfaces-refused
compare 0 --scenario random-order --seed 7
compare 0 --scenario checksum-error-before-identity
compare 1 --scenario identity-mismatch-app
compare 1 --scenario image-refused
compare 1 --scenario error-status

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
