#!/usr/bin/env bash
# The tool and the sim as processes, stopped by signals and started twice at
# once. Usage: safety_test.sh PATH_TO_zt461k-ota PATH_TO_zt461k-ota-sim
set -u
tool=$1
sim=$2
. "$(dirname "$0")/checks.sh"

# Waits up to 20 s until FILE has a line matching PATTERN. Each run writes a
# file of its own, so that no line of an earlier run is taken for its own.
wait_for_line() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# An image for pid 0x2f3 / vid 0x145f: a run without a dongle searches for
# the bootloader for over 3 s, holding the machine lock all the while.
head -c 25 /dev/zero >"$work/ota.bin"
printf '\xf3\x02\x5f\x14\0\0V010f' >>"$work/ota.bin"
head -c 200 /dev/zero >>"$work/ota.bin"

# A run of the tool from elsewhere on this machine (another checkout's tests)
# may hold the lock for a few seconds: the first tool refused for it is
# started again.
busy='^Another zt461k-ota is updating'
for _ in $(seq 60); do
  rm -f "$work/out" "$work/err"
  "$tool" -f "$work/ota.bin" -p 0x7ff1 -v 0x7ff2 >"$work/out" 2>"$work/err" </dev/null &
  first=$!
  wait_for_line "$work/out" "Search OTA device\|$busy"
  grep -q "$busy" "$work/out" || break
  wait "$first"
  sleep 1
done
"$tool" -f "$work/ota.bin" -p 0x7ff1 -v 0x7ff2 >"$work/out2" 2>&1 </dev/null
status=$?
check "a second tool while the first runs: one line, exit 1, no search" \
  bash -c "[ $status -eq 1 ] && [ \$(wc -l <'$work/out2') -eq 1 ] && grep -q '^Another zt461k-ota is updating' '$work/out2'"
wait "$first"
check "the first tool ran its course" bash -c "[ \$(grep -c '^Device no found$' '$work/out') -eq 32 ]"
# A run that takes the lock (a bad ID is told before any lock is taken).
for _ in $(seq 60); do
  "$tool" -f "$work/ota.bin" -p 0x7ff1 -v 0x7ff2 >"$work/out2" 2>&1 </dev/null
  status=$?
  grep -q "$busy" "$work/out2" || break
  sleep 1
done
check "the lock is free again once the first has ended" \
  bash -c "[ $status -eq 1 ] && [ \$(grep -c '^Device no found$' '$work/out2') -eq 32 ]"

# The sim runs the same sequence and must leave nothing in the temporary
# folder, however it ends.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
# A background job of a script starts with SIGINT ignored; the trap gives it
# the handling a command in a terminal starts with.
for sig in INT TERM HUP; do
  rm -f "$work/out" "$work/err"
  (trap - INT && exec "$sim" --image-size 1048576 >"$work/out" 2>"$work/err" </dev/null) &
  pid=$!
  wait_for_line "$work/out" "^Rx data req offset=0x1000$"
  kill -"$sig" "$pid"
  wait "$pid"
  status=$?
  check "SIG$sig during the transfer: the block is finished, one line, exit 1" \
    bash -c "[ $status -eq 1 ] && [ \"\$(tail -1 '$work/out')\" = 'OTA interrupted: the update is incomplete, run the tool again' ] \
      && grep -q '^emulated dongle: final status none' '$work/err'"
done

# Started with the signals ignored, as nohup or a non-interactive shell's
# background job starts it: they stay ignored and the update runs to its end.
rm -f "$work/out" "$work/err"
(trap '' HUP INT && exec "$sim" --image-size 65536 >"$work/out" 2>"$work/err" </dev/null) &
pid=$!
wait_for_line "$work/out" "^Rx data req offset=0x1000$"
kill -HUP "$pid"
kill -INT "$pid"
wait "$pid"
status=$?
check "SIGHUP and SIGINT ignored from the start stay ignored: the update ends with success" \
  bash -c "[ $status -eq 0 ] && [ \"\$(tail -1 '$work/out')\" = 'OTA Success!' ] \
    && grep -q '^emulated dongle: final status 0x1, image intact' '$work/err'"

rm -f "$work/out" "$work/err"
"$sim" --image-size 1048576 >"$work/out" 2>"$work/err" </dev/null &
pid=$!
wait_for_line "$work/out" "Search OTA device"
kill -TERM "$pid"
wait "$pid"
status=$?
check "SIGTERM before the transfer ends the sim at once" bash -c "[ $status -eq 143 ]"

"$sim" --link instant 2>"$work/err" | head -1 >"$work/out"
check "a reader that goes away ends the sim" bash -c "[ \"\$(cat '$work/out')\" = 'Search OTA device' ]"

"$sim" --link instant >/dev/full 2>"$work/err" </dev/null
status=$?
check "an update into a full device: the dongle's verdict, and the lost output said once on stderr" \
  bash -c "[ $status -eq 0 ] && [ \$(grep -c 'cannot write to standard output: ' '$work/err') -eq 1 ] \
    && grep -q '^emulated dongle: final status 0x1, image intact' '$work/err'"
"$sim" --link instant --list >/dev/full 2>"$work/err" </dev/null
status=$?
check "a list into a full device: exit 1" \
  bash -c "[ $status -eq 1 ] && grep -q '^zt461k-ota-sim: error: cannot write to standard output: ' '$work/err'"

check "the sim left no file behind" bash -c "[ -z \"\$(ls -A '$work/tmp')\" ]"

finish
