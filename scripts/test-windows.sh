#!/usr/bin/env bash
# Builds the tool and its tests for 64-bit Windows with MinGW-w64 and runs the
# tests under Wine: the unit tests, the Windows-only tests, the process checks
# of zt461k-ota.exe and the emulated update of zt461k-ota-sim.exe, compared
# with the transcript of the build for this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/zt461k-wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# The first run makes a prefix of ~700 MB; later runs reuse it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 </dev/null
fi
# A persistent server, and Wine's services started now with their streams on
# /dev/null: services started by a test would inherit CTest's capturing pipe
# and hold it open for seconds after every test. (-p fails when a server of
# this prefix is running already; that one serves as well.)
"$wineserver" -p >/dev/null 2>&1 </dev/null || true
"$wine" wineboot >/dev/null 2>&1 </dev/null
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

# The transcript of the emulated update is compared with this machine's.
host_sim="${ZT_HOST_SIM:-$PWD/build/ci/sim/zt461k-ota-sim}"
if [ ! -x "$host_sim" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target zt461k-ota-sim
fi

cmake --preset mingw64 -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tests/windows/wine-run.sh" \
  -DZT_HOST_SIM="$host_sim" >/dev/null
cmake --build --preset mingw64
ctest --preset mingw64 -j "$(nproc)"
