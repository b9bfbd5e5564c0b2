#!/usr/bin/env bash
# Builds the Debian package from a fresh clone and checks it: its files (the
# programs, the udev rule, the man pages, the copyright), its version against
# the tool's --version, its maintainer scripts, and lintian with no error and
# nothing at all on the man pages.
# Prints the path of the .deb on standard output; everything else goes to
# standard error.
# Usage: scripts/package.sh   (installs what is missing first)
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2

scripts/deps.sh package

cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && cpack >/dev/null)

version=$(sed -n 's/^project(ZT461kUsbOTATool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$PWD/build/package/zt461k-ota_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "package: $deb was not made" >&2; exit 1; }

problems=0
problem() { echo "package: $*" >&2; problems=$((problems + 1)); }

# Files only: the folders follow from them.
if ! diff -u packaging/linux/package-files.txt \
    <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | LC_ALL=C sort); then
    problem "the package's files differ from packaging/linux/package-files.txt (expected, packed)"
fi

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || problem "package version is not $version"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
[ "$("$work/root/usr/bin/zt461k-ota" --version)" = "zt461k-ota $version" ] || problem "--version is not $version"
zcat "$work/root/usr/share/man/man1/zt461k-ota.1.gz" | grep -q 'ota_file' || problem "the man page has no options"
grep -q 'MIT License' "$work/root/usr/share/doc/zt461k-ota/copyright" || problem "the copyright is not the licence"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libhidapi-hidraw0* ]] || problem "Depends lacks libhidapi-hidraw0: $depends"

# The maintainer scripts must do no harm where udev is absent (a chroot, a
# container, this CI): run here without udevadm on the path, they end 0.
for script in postinst postrm; do
    PATH=/nonexistent /bin/sh "$work/control/$script" configure || problem "$script fails without udev"
done

# As root, lintian says it is not recommended; that is not a finding.
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || problem "lintian reports errors"
# The man pages are written by hand: not even a pedantic note on them.
manpage_tags=$(lintian --pedantic --display-experimental --tag-display-limit 0 "$deb" 2>/dev/null | grep -i 'manpage' || true)
[ -z "$manpage_tags" ] || problem "lintian on the man pages: $manpage_tags"

[ "$problems" -eq 0 ] || exit 1
echo "$deb" >&3
