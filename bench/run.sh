#!/usr/bin/env bash
# Builds the transfer benchmark in Release mode and prints its tables.
# Arguments go to zt461k-transfer-bench (for example --json FILE, --sizes, --links).
# The build directory is build-bench, or $ZT_BENCH_BUILD_DIR. Warnings stay warnings here, as in
# the release preset: an optimiser false positive must not keep the figures from being taken.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
build_dir="${ZT_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_WERROR=OFF -DZT_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target zt461k-transfer-bench >/dev/null
exec "$build_dir/bench/zt461k-transfer-bench" "$@"
