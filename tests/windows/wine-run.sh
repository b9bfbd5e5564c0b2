#!/bin/sh
# Runs a Windows program under Wine: CTest and gtest_discover_tests call this
# for every test program of the Windows build (CMAKE_CROSSCOMPILING_EMULATOR).
# A crash fails with status 5 instead of dumping winedbg's report into the
# program's standard output; non-ASCII arguments arrive intact only in a UTF-8
# locale.
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/zt461k-wine}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES=winedbg.exe=d
export LC_ALL=C.UTF-8
exec /usr/lib/wine/wine64 "$@"
