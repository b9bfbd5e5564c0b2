#!/usr/bin/env bash
# Builds everything and runs every test: the Debian package and its checks,
# the unit and in-process tests under AddressSanitizer and again under
# ThreadSanitizer, the fuzz targets for a bounded time, the Windows build
# under Wine, and the system tests on a real kernel HID stack under QEMU (on
# uhid, and on USB through dummy_hcd and usbhid), which install the package too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

# The Debian package, checked on its own and then installed in the system
# test's guest.
deb=$(scripts/package.sh | tail -n 1)

cmake --preset ci -DZT_SYSTEM_TEST_DEB="$deb" >/dev/null
cmake --build --preset ci
ctest --preset ci -j "$(nproc)"

# The HID delivery threads (emulated and hidapi) against the main thread; the
# preset leaves out the tests labelled no_tsan.
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -j "$(nproc)"

scripts/fuzz.sh

if [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
