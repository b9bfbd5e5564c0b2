#!/usr/bin/env bash
# Checks that each .exe imports system DLLs only, so that it runs from any
# folder: a MinGW runtime DLL (libstdc++-6.dll, libwinpthread-1.dll, ...)
# among the imports means the static link was lost.
# Usage: imports_test.sh OBJDUMP EXE...
set -u
objdump=$1
shift
passed=0
failed=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  foreign=$(printf '%s\n' "$imports" | grep -iE '^lib' || true)
  if [ -n "$imports" ] && [ -z "$foreign" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $exe imports:" $imports
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
