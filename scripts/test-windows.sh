#!/usr/bin/env bash
# Builds the tool and its tests for 64-bit Windows with MinGW-w64 and runs the
# tests under Wine: the unit tests, the Windows-only tests, the process checks
# of zt461k-ota.exe and the emulated update of zt461k-ota-sim.exe, compared
# with the transcript of the build for this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zt461k-wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# The prefix's server runs for the whole of this script: a server that is not
# persistent ends 3 s after its last client, and a client that connects while
# it ends fails at once ("wine client error:0: recvmsg: Connection reset by
# peer"). Gaps of that length come with the build and between tests.
# One run at a time per prefix, so that no run ends another's server. (Wine's
# server and services outlive their starters: they get no copy of the lock.)
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
if ! flock -n 9; then
  echo "test-windows: waiting for another run on $WINEPREFIX"
  flock 9
fi
# A server of this prefix left by an interrupted run (or a first-time
# wineboot's, which is not persistent) would refuse the persistent one.
"$wineserver" -k >/dev/null 2>&1 9>&- || true
timeout 30 "$wineserver" -w >/dev/null 2>&1 9>&- || true
if ! "$wineserver" -p >/dev/null 2>&1 </dev/null 9>&-; then
  echo "test-windows: cannot start a persistent wineserver for $WINEPREFIX" >&2
  exit 1
fi
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
# The first run makes a prefix of ~700 MB; later runs reuse it. Wine's
# services start now with their streams on /dev/null: services started by a
# test would inherit CTest's capturing pipe and hold it open for seconds after
# every test.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1 </dev/null 9>&-
else
  "$wine" wineboot >/dev/null 2>&1 </dev/null 9>&-
fi

# The transcript of the emulated update is compared with this machine's.
host_sim="${ZT_HOST_SIM:-$PWD/build/ci/sim/zt461k-ota-sim}"
if [ ! -x "$host_sim" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target zt461k-ota-sim
fi
# The Windows tool meets this machine's virtual dongle in the QEMU guest.
host_dongle="${ZT_HOST_DONGLE:-$PWD/build/ci/virtual_dongle/zt461k-virtual-dongle}"
if [ ! -x "$host_dongle" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci --target zt461k-virtual-dongle
fi

cmake --preset mingw64 -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tests/windows/wine-run.sh" \
  -DZT_HOST_SIM="$host_sim" -DZT_HOST_DONGLE="$host_dongle" >/dev/null
cmake --build --preset mingw64
ctest --preset mingw64 -j "$(nproc)"
