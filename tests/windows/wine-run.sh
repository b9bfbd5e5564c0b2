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
wine=/usr/lib/wine/wine64

listing=false
testing=false
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && listing=true
  case $arg in --gtest_filter=*) testing=true ;; esac
done

# A test of a GoogleTest program prints its name before anything else; such
# a run that ended without a byte on either stream (as the listings below,
# more often on a loaded machine) never ran the test, and is tried again.
if $testing && ! $listing; then
  out=$(mktemp)
  err=$(mktemp)
  attempt=1
  while :; do
    status=0
    "$wine" "$@" >"$out" 2>"$err" || status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge 3 ]; then
      cat "$out"
      cat "$err" >&2
      rm -f "$out" "$err"
      exit "$status"
    fi
    echo "wine-run: $1 ended with status $status and no output (attempt $attempt of 3)" >&2
    attempt=$((attempt + 1))
    sleep 1
  done
fi
if ! $listing; then
  exec "$wine" "$@"
fi

# Listing a program's tests cannot fail on its own account, yet once in a
# while a Wine process started during the build ended at once with status 1
# and not a byte on either stream. Such a listing is tried again, and a
# program that cannot list three times running still fails the build.
attempt=1
while :; do
  status=0
  tests=$("$wine" "$@") || status=$?
  if [ "$status" -eq 0 ]; then
    printf '%s\n' "$tests"
    exit 0
  fi
  echo "wine-run: listing the tests of $1 ended with status $status (attempt $attempt of 3)" >&2
  [ "$attempt" -lt 3 ] || exit "$status"
  attempt=$((attempt + 1))
  sleep 1
done
