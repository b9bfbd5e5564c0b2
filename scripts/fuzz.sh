#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each one for a bounded
# time, starting from its seed corpus in fuzz/corpus/NAME. Fails on any
# finding; the input that caused it is kept in build/fuzz/findings/. Without
# clang it says so and does nothing.
# Usage: scripts/fuzz.sh [-t SECONDS_EACH] [-j PARALLEL] [NAME...]
#   NAME: receive_path report_descriptor ota_image command_line uevent_location pcapng_reader usb_capture
#         capture_file replay_timing (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
parallel=$(nproc)
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) sed -n 's/^# Usage: //p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(receive_path report_descriptor ota_image command_line uevent_location pcapng_reader
  usb_capture capture_file replay_timing)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, fuzzing skipped (scripts/deps.sh test installs it)"
  exit 0
fi

build=build/fuzz
targets=()
for name in "${names[@]}"; do
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz: no fuzz target $name" >&2; exit 2; }
  targets+=("${name}_fuzz")
done
# -O1: several times the inputs per second of -O0, with the stacks still readable.
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" -DZT_FUZZ=ON \
  -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# New inputs go to a scratch corpus; the seeds in the repository stay as they are.
mkdir -p "$build/findings" "$build/logs"
run() {
  local name=$1
  mkdir -p "$build/corpus/$name"
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" "fuzz/corpus/$name" \
    >"$build/logs/$name.log" 2>&1
}

failed=()
pids=()
for name in "${names[@]}"; do
  run "$name" &
  pids+=("$!:$name")
  # At most $parallel at a time: wait for the oldest before starting more.
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]%%:*}" || failed+=("${pids[0]#*:}")
    pids=("${pids[@]:1}")
  fi
done
for entry in "${pids[@]}"; do
  wait "${entry%%:*}" || failed+=("${entry#*:}")
done

for name in "${failed[@]}"; do
  echo "fuzz: $name: the end of $build/logs/$name.log:"
  tail -n 30 "$build/logs/$name.log"
done
for name in "${names[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log")
  if [[ " ${failed[*]} " == *" $name "* ]]; then
    echo "fuzz: $name: FINDING after ${runs:-?} inputs"
  else
    echo "fuzz: $name: ${runs:-?} inputs in $seconds s, no finding"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in $build/findings/; once the fault is mended, copy each into fuzz/corpus/NAME/ as a regression input"
  exit 1
fi
