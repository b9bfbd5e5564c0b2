#!/usr/bin/env bash
# The sim's tray of emulated dongles as a process: several dongles without a
# choice are refused, --all updates each and sums up, the report has a record
# per dongle, a dongle that falls silent is ended by --timeout, --all --wait
# runs until Ctrl-C, a first SIGTERM mid-transfer lets the running updates
# finish and a second ends them cleanly. Usage: tray_sim_test.sh PATH_TO_zt461k-ota-sim
set -u
sim=$1
. "$(dirname "$0")/checks.sh"
fast=(--link instant --reenumerate-delay-ms 0 --no-progress)
run() { "$sim" "${fast[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null; status=$?; }

run --dongles 2
check "two dongles and no --port: exit 1, the line naming both, nothing written" \
  bash -c "[ $status -eq 1 ] && [ \"\$(tail -n 1 '$work/out')\" = 'Several dongles are attached, at emu-1, emu-2: \
choose one with --port LOCATION, or update them all with --all' ] \
    && [ \$(grep -c ': final status none, image not written, 0 blocks served$' '$work/err') -eq 2 ]"

run --dongles 3 --port emu-2
check "--port emu-2: only that dongle is written to" \
  bash -c "[ $status -eq 0 ] && [ \"\$(tail -n 1 '$work/out')\" = 'OTA Success!' ] \
    && grep -q '^emulated dongle at emu-2: final status 0x1, image intact' '$work/err' \
    && [ \$(grep -c ' 0 blocks served$' '$work/err') -eq 2 ]"

run --dongles 3 --all --scenario error-status --report "$work/report.jsonl"
check "--all with one failing dongle: exit 1, a summary line per dongle, then the count" \
  bash -c "[ $status -eq 1 ] && [ \"\$(tail -n 1 '$work/out')\" = '2 updated, 1 failed' ] \
    && grep -q '^emu-1: OTA Error=0x5 (2 blocks, ' '$work/out' \
    && grep -q '^emu-2: OTA Success! (' '$work/out' && grep -q '^emu-3: OTA Success! (' '$work/out' \
    && grep -q '^\[emu-3\] OTA Success!$' '$work/out'"
check "--report: one JSON object per dongle update, on a line each" \
  bash -c "[ \$(wc -l <'$work/report.jsonl') -eq 3 ] \
    && [ \$(grep -c '^{.*\"location\":\"emu-[123]\".*}$' '$work/report.jsonl') -eq 3 ] \
    && grep -q '\"location\":\"emu-1\".*\"last_line\":\"OTA Error=0x5\",\"exit_status\":1,' '$work/report.jsonl'"

# An update takes a little over 2 s here: the pause after the switch.
run --dongles 2 --all --scenario falls-silent --timeout 4
check "a dongle that falls silent is ended by --timeout; the other completes" \
  bash -c "[ $status -eq 1 ] && [ \"\$(tail -n 1 '$work/out')\" = '1 updated, 1 failed' ] \
    && grep -q '^\[emu-1\] Timed out: the update did not finish within 4 s$' '$work/out'"

# --foreground: timeout sends its signal to the sim alone (without it, it
# signals the sim and then the whole group: two signals at once, which the
# tool takes as one).
timeout --foreground --preserve-status -s INT 4 "$sim" "${fast[@]}" --dongles 2 --all --wait >"$work/out" 2>"$work/err" </dev/null
status=$?
check "--all --wait: each dongle once, until Ctrl-C, then the summary and exit 0" \
  bash -c "[ $status -eq 0 ] && [ \"\$(tail -n 1 '$work/out')\" = '2 updated, 0 failed' ] \
    && [ \$(grep -c '^\[emu-1\] OTA Success!$' '$work/out') -eq 1 ]"

# A stop that comes while the dongles' threads transfer. The first lets the
# running updates finish; a second interrupts them, each after its block. The
# signal handler shares nothing with the threads but lock-free counters (the
# ThreadSanitizer build of the sim reports any race on stderr). The signals
# are a second apart: within half a second they would be one stop.
# The transfers take 6 s (1024 blocks of 6 ms each); the first signal comes
# once both have begun, however late the machine lets them begin.
shift_until_signals() {
  rm -f "$work/out"
  "$sim" --link usb-fs --reenumerate-delay-ms 0 --no-progress --dongles 2 --all --wait --image-size 262144 \
    >"$work/out" 2>"$work/err" </dev/null &
  local pid=$! n
  for _ in $(seq 200); do
    [ "$(grep -c '^\[emu-[12]\] Rx data req offset=0x0$' "$work/out" 2>/dev/null)" = 2 ] && break
    sleep 0.1
  done
  for ((n = 0; n < $1; ++n)); do
    kill -TERM "$pid"
    sleep 1
  done
  wait "$pid"
  status=$?
}

shift_until_signals 1
check "one SIGTERM mid-transfer under --all --wait: no new dongles, the running updates finish, exit 0" \
  bash -c "[ $status -eq 0 ] && [ \"\$(tail -n 1 '$work/out')\" = '2 updated, 0 failed' ] \
    && grep -qx 'Stopping: no new dongles; 2 running updates finish (Ctrl-C again interrupts them)' '$work/out' \
    && [ \$(grep -c '^\[emu-[12]\] OTA Success!$' '$work/out') -eq 2 ] \
    && ! grep -q 'ThreadSanitizer' '$work/err'"

shift_until_signals 2
check "two SIGTERMs mid-transfer under --all --wait: each dongle ends after its block, exit 1, no race" \
  bash -c "[ $status -eq 1 ] && [ \"\$(tail -n 1 '$work/out')\" = '0 updated, 2 failed' ] \
    && [ \$(grep -c ': OTA interrupted: the update is incomplete, run the tool again (' '$work/out') -eq 2 ] \
    && ! grep -q 'ThreadSanitizer' '$work/err'"

finish
