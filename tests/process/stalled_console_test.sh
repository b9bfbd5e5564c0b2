#!/usr/bin/env bash
# A console that stops reading holds up no dongle: the sim's standard output
# is a 4 KiB pipe that is not read until the run's records are in the report,
# which they can only be if the updates ended while nothing was read. Then every
# line comes out, in the order a console that reads would have had.
# Usage: stalled_console_test.sh PATH_TO_zt461k-ota-sim PATH_TO_stalled_reader
set -u
sim=$1
reader=$2
. "$(dirname "$0")/checks.sh"
fast=(--link instant --reenumerate-delay-ms 0 --no-progress --image-size 262144)
# Far above what the run needs on a loaded machine: the sign of a stall is
# that this runs out.
limit=120

# One dongle's lines as the free console has them, against the stalled one's.
"$sim" "${fast[@]}" >"$work/free" 2>/dev/null </dev/null
"$sim" "${fast[@]}" --report "$work/lone.jsonl" 2>"$work/err" </dev/null | "$reader" "$work/lone.jsonl" 1 $limit >"$work/out"
codes=("${PIPESTATUS[@]}")
status=${codes[0]}
check "a lone run ends and leaves its record while its console takes no line" \
  bash -c "[ ${codes[0]} -eq 0 ] && [ ${codes[1]} -eq 0 ] && [ \$(wc -l <'$work/lone.jsonl') -eq 1 ]"
# Two runs: a busy machine may give either a "wait rsp" line the other has not.
waits='^(\[[^ ]+\] )?wait rsp$'
check "the stalled console gets the free console's lines, byte for byte" \
  bash -c "[ \$(wc -c <'$work/free') -gt 4096 ] && cmp -s <(grep -Ev '$waits' '$work/free') <(grep -Ev '$waits' '$work/out')"

"$sim" "${fast[@]}" --dongles 4 --all >"$work/free" 2>/dev/null </dev/null
"$sim" "${fast[@]}" --dongles 4 --all --report "$work/tray.jsonl" 2>"$work/err" </dev/null |
  "$reader" "$work/tray.jsonl" 4 $limit >"$work/out"
codes=("${PIPESTATUS[@]}")
status=${codes[0]}
# Each dongle's own lines keep their order; how the four interleave is the
# machine's.
same_lines_per_dongle() {
  local n
  for n in 1 2 3 4; do
    cmp -s <(grep "^\[emu-$n\] " "$work/free" | grep -Ev "$waits") <(grep "^\[emu-$n\] " "$work/out" | grep -Ev "$waits") ||
      return 1
  done
  [ "$(tail -n 1 "$work/out")" = '4 updated, 0 failed' ]
}
check "a tray of 4 updates every dongle while its console takes no line" \
  bash -c "[ ${codes[0]} -eq 0 ] && [ ${codes[1]} -eq 0 ] && [ \$(grep -c '\"exit_status\":0' '$work/tray.jsonl') -eq 4 ]"
check "the tray's lines come out whole, each dongle's in its order" same_lines_per_dongle

finish
