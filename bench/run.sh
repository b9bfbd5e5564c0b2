#!/usr/bin/env bash
# Builds the transfer benchmark in Release mode and prints its tables.
# Arguments go to zt461k-transfer-bench (for example --json FILE, --sizes, --links).
# With --tray (first argument) it runs zt461k-tray-bench instead: trays of dongles side by side.
# With --console (first argument) it runs zt461k-console-bench: the sim's console stopped 3 s
# against a free one, a lone dongle and a tray of 4 (arguments: --rounds N, --stall-ms MS).
# With --usb (first argument) it runs the real tool and the reference host against USB gadget
# dongles in the system test's QEMU guest (bench/usb_bench.sh); ZT_BENCH_ROUNDS rounds (default 3);
# ZT_BENCH_CASES=usb:3,uhid:3 runs only those cases (path:dongles; default all four);
# ZT_BENCH_PROFILE=1 adds perf's profile of the three-dongle cases.
# The build directory is build-bench, or $ZT_BENCH_BUILD_DIR. Warnings stay warnings here, as in
# the release preset: an optimiser false positive must not keep the figures from being taken.
#
# With --windows (first argument) it builds the benchmark for 64-bit Windows with the mingw64
# preset instead (in build-bench-windows, or $ZT_BENCH_BUILD_DIR-windows) and runs it under Wine,
# in $WINEPREFIX (default ~/.cache/zt461k-wine-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--windows" ]; then
  shift
  scripts/deps.sh test
  export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
  export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zt461k-wine-bench}"
  export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LC_ALL=C.UTF-8
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver
  # A build directory of its own, so that the Windows tests' build keeps its
  # warnings as errors.
  win_build_dir="${ZT_BENCH_BUILD_DIR:-build-bench}-windows"
  cmake --preset mingw64 -B "$win_build_dir" -DZT_WERROR=OFF >/dev/null
  cmake --build "$win_build_dir" --target zt461k-transfer-bench >/dev/null
  # As in scripts/test-windows.sh: one run per prefix, a persistent server
  # for the whole run, and Wine's services started with their streams on
  # /dev/null, or they hold this script's output open after the benchmark.
  mkdir -p "$WINEPREFIX"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  "$wineserver" -k >/dev/null 2>&1 9>&- || true
  timeout 30 "$wineserver" -w >/dev/null 2>&1 9>&- || true
  "$wineserver" -p >/dev/null 2>&1 </dev/null 9>&-
  trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null 9>&-
  else
    "$wine" wineboot >/dev/null 2>&1 </dev/null 9>&-
  fi
  status=0
  "$wine" "$win_build_dir/bench/zt461k-transfer-bench.exe" "$@" </dev/null 9>&- || status=$?
  exit "$status"
fi

if [ "${1:-}" = "--usb" ]; then
  scripts/deps.sh test
  build_dir="${ZT_BENCH_BUILD_DIR:-build-bench}"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_WERROR=OFF -DZT_BUILD_BENCH=ON >/dev/null
  cmake --build "$build_dir" --target zt461k-ota zt461k-virtual-dongle zt461k-reference-host >/dev/null
  exec tests/system/run_system_test.sh --usb --bench "$build_dir/bench/zt461k-reference-host" \
    --tool "$build_dir/tool/zt461k-ota" --dongle "$build_dir/virtual_dongle/zt461k-virtual-dongle" \
    --work "$build_dir/usb-guest"
fi

if [ "${1:-}" = "--console" ]; then
  shift
  scripts/deps.sh build
  build_dir="${ZT_BENCH_BUILD_DIR:-build-bench}"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_WERROR=OFF -DZT_BUILD_BENCH=ON >/dev/null
  cmake --build "$build_dir" --target zt461k-console-bench zt461k-ota-sim >/dev/null
  exec "$build_dir/bench/zt461k-console-bench" "$build_dir/sim/zt461k-ota-sim" "$@"
fi

bench=zt461k-transfer-bench
if [ "${1:-}" = "--tray" ]; then
  shift
  bench=zt461k-tray-bench
fi
scripts/deps.sh build
build_dir="${ZT_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_WERROR=OFF -DZT_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target "$bench" >/dev/null
exec "$build_dir/bench/$bench" "$@"
