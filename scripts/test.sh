#!/usr/bin/env bash
# Builds everything and runs every test: the unit and in-process tests under
# AddressSanitizer, the Windows build under Wine, and the system test on a
# real kernel HID stack under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci -j "$(nproc)"

if [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
