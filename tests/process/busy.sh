#!/usr/bin/env bash
# Runs the CTest suite of a build with one spinning process per core beside
# it, as on a machine busy with other work: a test that leans on the
# machine's speed fails here rather than on someone else's machine. The
# spinners end with the script, however it ends.
# Usage: tests/process/busy.sh [PRESET] [CTEST ARGUMENTS...]
# PRESET is a test preset (default dev), built already. Without a -L or -LE
# of their own, the arguments get -LE 'system|from_source'.
set -u
cd "$(dirname "$0")/../.."

preset=dev
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  preset=$1
  shift
fi
labels=(-LE 'system|from_source')
for a in "$@"; do
  case $a in
  -L | -LE | --label-regex | --label-exclude | --label-regex=* | --label-exclude=*) labels=() ;;
  esac
done

spinners=()
stop_spinners() {
  local pid
  for pid in "${spinners[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${spinners[@]}"; do
    wait "$pid" 2>/dev/null
  done
  spinners=()
}
trap stop_spinners EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cores=$(nproc)
for ((i = 0; i < cores; ++i)); do
  bash -c 'while :; do :; done' </dev/null &
  spinners+=($!)
done
echo "busy.sh: $cores spinning processes beside ctest --preset $preset"

ctest --preset "$preset" "${labels[@]}" "$@"
