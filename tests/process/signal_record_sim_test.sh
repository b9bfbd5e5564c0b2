#!/usr/bin/env bash
# Two SIGTERMs at once, as coreutils' timeout sends them (to the sim, then to
# its whole process group): they are one stop, and every update that began
# leaves its one record. Usage: signal_record_sim_test.sh PATH_TO_zt461k-ota-sim
set -u
sim=$1
. "$(dirname "$0")/checks.sh"
report=$work/report.jsonl

# The sim under timeout, which passes a SIGTERM on as it does when its time is
# up: once the transfer runs, so that the stop always comes mid-run.
stopped_by_timeout() {
  rm -f "$report" "$work/out" # no line of the run before may set the stop off
  timeout --preserve-status 900 "$sim" --link usb-fs --reenumerate-delay-ms 0 --no-progress --image-size 262144 \
    --report "$report" "$@" >"$work/out" 2>"$work/err" </dev/null &
  local pid=$! n
  for ((n = 0; n < 3000; ++n)); do
    grep -qs 'Rx data req offset=' "$work/out" && break
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid"
  status=$?
}

records() { [ -f "$report" ] && wc -l <"$report" || echo 0; }
interrupted='"last_line":"OTA interrupted: the update is incomplete, run the tool again","exit_status":1,'

for run in 1 2 3 4 5; do
  stopped_by_timeout
  check "lone run $run under timeout: exit 1 and exactly one record, of the interrupted update" \
    bash -c "[ $status -eq 1 ] && [ $(records) -eq 1 ] && grep -q '$interrupted' '$report' \
      && grep -q '\"attempt\":1,\"superseded\":false}$' '$report'"
done

stopped_by_timeout --dongles 2 --all
check "--all under timeout: exit 1 and one record per dongle, each interrupted" \
  bash -c "[ $status -eq 1 ] && [ $(records) -eq 2 ] && [ \$(grep -c '$interrupted' '$report') -eq 2 ] \
    && [ \"\$(tail -n 1 '$work/out')\" = '0 updated, 2 failed' ]"

stopped_by_timeout --dongles 2 --all --wait
check "--all --wait under timeout: one stop, so the running updates finish, each with its record" \
  bash -c "[ $status -eq 0 ] && [ $(records) -eq 2 ] && [ \$(grep -c '\"last_line\":\"OTA Success!\"' '$report') -eq 2 ] \
    && [ \"\$(tail -n 1 '$work/out')\" = '2 updated, 0 failed' ]"

finish
