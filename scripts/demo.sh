#!/usr/bin/env bash
# Builds the tool and runs a complete firmware update against the built-in
# emulated dongle. Arguments are passed on to zt461k-ota-sim.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exec build/release/tool/zt461k-ota-sim "$@"
