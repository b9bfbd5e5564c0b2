#!/usr/bin/env bash
# Runs the built tool as a process on a machine without the dongle and checks
# its exit status and what it prints. Usage: cli_test.sh PATH_TO_zt461k-ota
set -u
tool=$1
. "$(dirname "$0")/checks.sh"
# A run of the tool from elsewhere on this machine (another checkout's tests)
# may hold the machine's update lock for a few seconds: a run refused for it
# tells nothing, and is run again.
run() {
  local _
  for _ in $(seq 60); do
    "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    grep -q '^Another zt461k-ota is updating' "$work/out" || return 0
    sleep 1
  done
}

run --bogus
check "unknown option: exit 2, nothing on stdout, usage on stderr" \
  bash -c "[ $status -eq 2 ] && [ ! -s '$work/out' ] && grep -q usage '$work/err'"

run --usb 1
check "ambiguous prefix: exit 2" bash -c "[ $status -eq 2 ] && [ ! -s '$work/out' ]"

run --help
check "--help: exit 0 with the description and help texts" \
  bash -c "[ $status -eq 0 ] && grep -q ZT461kUsbOTATool '$work/out' && grep -q 'OTA文件路径,非必须' '$work/out' \
    && grep -q 'USB PID,非必须' '$work/out'"

run --version
check "--version: exit 0, the name and a dotted version on one line" \
  bash -c "[ $status -eq 0 ] && [ ! -s '$work/err' ] && tr -d '\r' <'$work/out' | grep -Eqx 'zt461k-ota [0-9]+\.[0-9]+\.[0-9]+'"

# Output that cannot be written is no success; the line on standard error says why.
for option in --help --version; do
  "$tool" $option >/dev/full 2>"$work/err" </dev/null
  status=$?
  check "$option into a full device: exit 1, one line on stderr" \
    bash -c "[ $status -eq 1 ] && [ \$(wc -l <'$work/err') -eq 1 ] \
      && grep -q '^zt461k-ota: error: cannot write to standard output: ' '$work/err'"
done

# An image whose header names pid 0x2f3 / vid 0x145f.
head -c 25 /dev/zero >"$work/ota.bin"
printf '\xf3\x02\x5f\x14\0\0V010f' >>"$work/ota.bin"
head -c 200 /dev/zero >>"$work/ota.bin"

run -f "$work/ota.bin" -p zz
check "-p zz: the image lines, then exit 1 before any device is looked for" \
  bash -c "[ $status -eq 1 ] && [ \"\$(sed -n 1p '$work/out')\" = 'Search OTA device' ] \
    && [ \"\$(sed -n 2p '$work/out')\" = 'Open ota file success' ] && grep -q '^Pid=0x2f3 Vid=0x145f' '$work/out' \
    && grep -q zz '$work/out' && ! grep -q 'Device no found' '$work/out'"

boot="or in its bootloader VID 0x3206, PID 0x1)"
run -f "$work/ota.bin" -p 0x7ff1 -v 0x7ff2
check "no dongle: 32 'Device no found' lines, then where it looked, exit 1" \
  bash -c "[ $status -eq 1 ] && [ \$(grep -c '^Device no found$' '$work/out') -eq 32 ] \
    && [ \"\$(tail -n 2 '$work/out' | tr -d '\r')\" = 'Device no found
No dongle to update was found (VID 0x7ff2, PID 0x7ff1, $boot; --list shows what is attached' ]"

run -f "$work/ota.bin" -p 0x7ff1 -v 0x7ff2 --port usb-0000:00:14.0-9
check "--port with nothing there: the last line names the place" \
  bash -c "[ $status -eq 1 ] && [ \$(grep -c '^Device no found$' '$work/out') -eq 32 ] && [ \"\$(tail -n 1 '$work/out' | tr -d '\r')\" = \
    'No dongle to update was found at usb-0000:00:14.0-9 (VID 0x7ff2, PID 0x7ff1, $boot; --list shows what is attached, and where' ]"

for ids in "-p 0x12345" "-v 0x10000"; do
  run -f "$work/ota.bin" $ids
  check "$ids: refused after the image lines, exit 1, no device looked for" \
    bash -c "[ $status -eq 1 ] && tail -n 1 '$work/out' | grep -q '^Invalid USB [PV]ID, above 0xffff: 0x1' \
      && ! grep -q 'Device no found' '$work/out'"
done

run -f "$work/absent.bin" -p 0x7ff1 -v 0x7ff2
check "missing image: one error line, the search goes on" \
  bash -c "[ $status -eq 1 ] && [ \"\$(sed -n 3p '$work/out')\" = 'Device no found' ] && ! grep -q 'Open ota file success' '$work/out'"

run --list -p 0x7ff1 -v 0x7ff2
check "--list with no dongle: both modes none attached, exit 1" \
  bash -c "[ $status -eq 1 ] && [ \$(grep -c ': none attached$' '$work/out') -eq 2 ] && [ ! -s '$work/err' ]"

run --list=yes
check "--list takes no value: exit 2" bash -c "[ $status -eq 2 ] && [ ! -s '$work/out' ]"

finish
