#!/usr/bin/env bash
# The built sim traces an update and replays the trace: the same lines on
# standard output and the same status, with the USB full-speed link and the
# real pauses (the bootloader found late), and for a tray; another image stops the replay
# with status 3 and the line naming the packet; a trace cut short is played
# to its cut; a file that is not a capture is one line and status 4.
# The kernel's own capture of an update in the USB system test's guest
# (usbmon through tcpdump, kept with its transcript and image) replays to that
# transcript.
# Usage: replay_sim_test.sh PATH_TO_zt461k-ota-sim KERNEL_CAPTURE_FOLDER
set -u
sim=$1
kept=$2
. "$(dirname "$0")/checks.sh"
run() { "$sim" --no-progress "$@" >"$work/out" 2>"$work/err" </dev/null; status=$?; }

for scenario in success late-bootloader error-status; do
  run --scenario "$scenario" --trace "$work/$scenario.pcapng"
  traced_status=$status
  cp "$work/out" "$work/traced.out"
  run --replay "$work/$scenario.pcapng"
  check "$scenario: the replay's lines are the traced run's" cmp -s "$work/traced.out" "$work/out"
  check "$scenario: and so is the status ($traced_status)" [ "$status" -eq "$traced_status" ]
  check "$scenario: the replay says the record was played whole" \
    grep -qx 'replay: \([0-9]*\) of \1 recorded reports to the dongle written as recorded' "$work/err"
done

# A tray: each dongle's reports are held against its own record, whichever
# thread writes first; the lines are the traced run's, in another order and
# with other durations.
without_times() { sed 's/, [0-9.]* s)$/)/' "$1" | LC_ALL=C sort; }
run --dongles 3 --all --trace "$work/tray.pcapng"
check "--all: the traced tray succeeds" [ "$status" -eq 0 ]
without_times "$work/out" >"$work/tray.traced"
run --all --replay "$work/tray.pcapng"
check "--all: the replayed tray succeeds" [ "$status" -eq 0 ]
without_times "$work/out" >"$work/tray.replayed"
check "--all: the replay's lines are the traced run's" cmp -s "$work/tray.traced" "$work/tray.replayed"

run -f "$kept/image.bin" --replay "$kept/capture.pcap"
check "the kernel's usbmon capture: the replay's lines are the captured run's" cmp -s "$kept/transcript.txt" "$work/out"
check "... and it ends in success" [ "$status" -eq 0 ]

run --image-size 6000 --replay "$work/success.pcapng"
check "another image: status 3" [ "$status" -eq 3 ]
check "another image: the last line on standard error names the packet and the byte" \
  bash -c "tail -n 1 '$work/err' | grep -qE '^The replay stopped: at packet [0-9]+ the tool.s report differs from the recorded one at byte [0-9]+: sent 0x[0-9a-f]+, recorded 0x[0-9a-f]+$'"

head -c "$(($(wc -c <"$work/success.pcapng") / 2))" "$work/success.pcapng" >"$work/cut.pcapng"
run --replay "$work/cut.pcapng"
check "a trace cut short: said in one line, and played to its cut" \
  bash -c "grep -qE '^zt461k-ota-sim: $work/cut.pcapng: cut short after packet [0-9]+: the replay ends there$' '$work/err' \
    && grep -q '^Rx data req offset=0x0$' '$work/out'"
check "a trace cut short: then the dongle is gone, and the tool ends with status 1" [ "$status" -eq 1 ]
check "a trace cut short: standard error says where the dongle went" \
  grep -qE '^replay: the trace ends at packet [0-9]+ without the traced run.s end' "$work/err"

# The runs a user sends a trace of: stopped (SIGTERM, held until the wait
# ends) and killed while the bootloader had fallen silent, every interface
# refused, nothing attached. Each replays to the traced run's lines (the
# killed one up to its end) and ends by itself.
ends_by_itself() { # NAME OPTION...: replays $work/NAME.pcapng with a time limit
  local name=$1
  shift
  timeout 60 "$sim" --no-progress "$@" --replay "$work/$name.pcapng" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  check "$name: the replay ends by itself" [ "$status" -ne 124 ]
}
in_transfer() { # waits until the traced run has served its second block
  for _ in $(seq 200); do grep -q '^Rx data req offset=0x100$' "$work/$1.out" 2>/dev/null && return; sleep 0.05; done
}
for signal in TERM KILL; do
  name=stopped-$signal
  "$sim" --no-progress --scenario falls-silent --trace "$work/$name.pcapng" >"$work/$name.out" 2>/dev/null </dev/null &
  pid=$!
  in_transfer "$name"
  sleep 1.5 # into the silent wait, past its first "wait rsp" lines
  kill -"$signal" "$pid"
  wait "$pid"
  traced_status=$?
  ends_by_itself "$name"
  if [ "$signal" = TERM ]; then
    check "$name: the replay's lines are the traced run's" cmp -s "$work/$name.out" "$work/out"
    check "$name: and so is the status ($traced_status)" [ "$status" -eq "$traced_status" ]
    check "$name: standard error says the run was stopped" grep -q '^replay: the traced run was stopped by a signal' "$work/err"
  else
    # Up to the silent wait that the kill cut: how long it had waited the
    # trace cannot tell, and the replay's dongle goes away as the trace ends.
    lines=$(grep -n -v '^wait rsp$' "$work/$name.out" | tail -n 1 | cut -d: -f1)
    check "$name: the replay's lines begin with the traced run's" \
      bash -c "cmp -s <(head -n $lines '$work/out') <(head -n $lines '$work/$name.out')"
    check "$name: then the dongle is gone" bash -c "tail -n 1 '$work/out' | grep -qx 'Device disconnected'"
    check "$name: standard error says where the trace ends" \
      grep -q '^replay: the trace ends at packet [0-9]* without the traced run.s end' "$work/err"
  fi
done
for case in "refused --scenario all-interfaces-refused" "nothing -p 0x2f4" "timeout --scenario falls-silent --timeout 2"; do
  set -- $case
  name=$1
  shift
  run "$@" --trace "$work/$name.pcapng"
  traced_status=$status
  [ "$1" = --scenario ] && shift 2
  options=("$@")
  cp "$work/out" "$work/$name.out"
  ends_by_itself "$name" "${options[@]}"
  check "$name: the replay's lines are the traced run's" cmp -s "$work/$name.out" "$work/out"
  check "$name: and so is the status ($traced_status)" [ "$status" -eq "$traced_status" ]
done

printf 'Search OTA device\n' >"$work/lines.txt"
run --replay "$work/lines.txt"
check "not a capture: one line, status 4, nothing run" \
  bash -c "[ $status -eq 4 ] && [ ! -s '$work/out' ] && [ \"\$(cat '$work/err')\" = \
    'zt461k-ota-sim: $work/lines.txt: cannot be replayed: not a capture (neither pcap nor pcapng)' ]"

run --replay "$work/no-such-file.pcapng"
check "a file that is not there: one line, status 4" \
  bash -c "[ $status -eq 4 ] && [ \$(wc -l <'$work/err') -eq 1 ] && grep -q 'cannot be read: No such file or directory$' '$work/err'"

run --replay=
check "an empty --replay: a usage error" [ "$status" -eq 2 ]
finish
