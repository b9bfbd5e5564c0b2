#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, from Debian's archive.
# Usage: scripts/deps.sh [build|package|test] [--print]   (package adds what the Debian package
# needs: dpkg-shlibdeps, lintian, and man to check the man pages; test adds that and what
# ThreadSanitizer, the fuzzers and the Windows and system tests need; --print only prints the
# packages, one a line)
set -euo pipefail

# The build list is the README's "From source" list (tests/process/from_source_test.sh holds them together).
# libpcap-dev: the sim's --replay reads pcap captures (tcpdump's usbmon output) with libpcap.
packages=(build-essential cmake ninja-build pkg-config libhidapi-dev libgtest-dev libgmock-dev nlohmann-json3-dev
  libpcap-dev)
if [ "${1:-build}" = test ]; then
  # googletest: the sources of GoogleTest, which the Windows cross build compiles.
  packages+=(libtsan2 clang libclang-rt-14-dev strace googletest
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 qemu-system-x86 busybox-static cpio kmod xz-utils)
  # tshark reads the traces with the shipped dissector. Its wireshark-common asks whether users
  # may capture: the noninteractive install below takes the default, no.
  packages+=(tshark)
  # tcpdump captures the USB system test's update in its guest, through usbmon.
  packages+=(tcpdump)
  # The libraries of udevd, which the system test takes from Debian's udev package into its guest.
  packages+=(libacl1 libblkid1 libcap2 libkmod2 libselinux1 libzstd1 liblzma5 libssl3 libpcre2-8-0
    libsystemd-shared)
fi
if [ "${1:-build}" = test ] || [ "${1:-build}" = package ]; then
  packages+=(lintian dpkg-dev man-db)
fi

if [ "${2:-}" = --print ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
