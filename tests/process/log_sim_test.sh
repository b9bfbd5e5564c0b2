#!/usr/bin/env bash
# --log DIR with the sim as a process: a file per port and update holding the
# dongle's whole transcript, named after its port and the time; a lone run's
# file named after the port its dongle was found at; a folder that cannot be
# written stops the run before anything is sent; a file that fails mid-run is
# said once and makes the status 1. Usage: log_sim_test.sh PATH_TO_zt461k-ota-sim
set -u
sim=$1
. "$(dirname "$0")/checks.sh"
fast=(--link instant --reenumerate-delay-ms 0 --no-progress)
run() { "$sim" "${fast[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null; status=$?; }
stamp='[0-9]\{8\}T[0-9]\{6\}Z'

# Each port's lines as the console shows them, without the prefix, against its log.
same_as_console() { # port, its file's name
  grep "^\[$1\] " "$work/out" | sed "s/^\[$1\] //" >"$work/console-$1"
  cmp -s "$work/console-$1" "$work/logs/$2"
}

run --dongles 3 --locations linux --all --scenario error-status --log "$work/logs"
check "--all: one file per port, named after the port and the time" \
  bash -c "[ $status -eq 1 ] && [ \$(ls '$work/logs' | wc -l) -eq 3 ] \
    && [ \$(ls '$work/logs' | grep -c '^usb-0000_00_14.0-1.[123]_${stamp}\.log$') -eq 3 ]"
first=$(ls "$work/logs" | grep '^usb-0000_00_14.0-1.1_')
third=$(ls "$work/logs" | grep '^usb-0000_00_14.0-1.3_')
check "--all: each file is its dongle's whole transcript, the per-block lines included" \
  bash -c "$(declare -f same_as_console); work='$work'; same_as_console usb-0000:00:14.0-1.1 '$first' \
    && same_as_console usb-0000:00:14.0-1.3 '$third' \
    && [ \$(grep -c '^Rx data req offset=' '$work/logs/$third') -eq 20 ] \
    && [ \"\$(tail -n 1 '$work/logs/$first')\" = 'OTA Error=0x5' ]"

rm -rf "$work/logs"
run --log "$work/logs"
check "a lone run: its file is named after the port its dongle was found at" \
  bash -c "[ $status -eq 0 ] && [ \$(ls '$work/logs' | wc -l) -eq 1 ] && ls '$work/logs' | grep -q '^emu-1_${stamp}\.log$' \
    && cmp -s '$work/out' '$work/logs/'*"

: >"$work/not-a-folder"
for args in "--all" ""; do
  run $args --log "$work/not-a-folder"
  check "a folder that cannot be written ($args): one line, exit 1, nothing sent" \
    bash -c "[ $status -eq 1 ] && [ \"\$(cat '$work/out')\" = 'Cannot write to the log folder $work/not-a-folder: not a folder' ] \
      && grep -q ': final status none, image not written, 0 blocks served$' '$work/err'"
done

# The file system takes 1 KiB per file (SIGXFSZ ignored, so the write fails);
# 64 blocks of lines need more. The console's lines go through pipes, which
# know no such limit.
rm -rf "$work/logs"
(trap '' XFSZ; ulimit -f 1; exec "$sim" "${fast[@]}" --image-size 16384 --dongles 2 --all --log "$work/logs" \
  2> >(cat >"$work/err") </dev/null) | cat >"$work/out"
status=${PIPESTATUS[0]}
check "a file that fails mid-run: said once for each, the updates go on, exit 1" \
  bash -c "[ $status -eq 1 ] && [ \$(grep -c '^\[emu-[12]\] Cannot write the log file $work/logs/emu-[12]_${stamp}\.log: File too large$' '$work/out') -eq 2 ] \
    && [ \$(grep -c 'Cannot write the log file' '$work/out') -eq 2 ] \
    && [ \"\$(tail -n 1 '$work/out')\" = '2 updated, 0 failed' ]"

finish
