#!/usr/bin/env bash
# Builds the tool and runs a complete firmware update against the built-in
# emulated dongle. Arguments are passed on to zt461k-ota-sim.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
log=build/demo-build.log
mkdir -p build
if ! { cmake --preset release && cmake --build --preset release; } >"$log" 2>&1; then
  cat "$log"
  echo "The build failed; the full log is in $log." >&2
  exit 1
fi
exec build/release/sim/zt461k-ota-sim "$@"
