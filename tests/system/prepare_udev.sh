#!/usr/bin/env bash
# Prepares udevd for the system-test guest from Debian's udev package, without
# installing it on this machine, and prints the path of its udevadm (which is
# udevd when called systemd-udevd). Kept between runs, one folder per package
# version, under ZT_SYSTEM_TEST_CACHE (default ~/.cache/zt461k-system-test).
set -euo pipefail
# A step that fails unexpectedly names itself: set -e alone would stop in silence.
trap 'status=$?; echo "prepare_udev: \"$BASH_COMMAND\" failed with status $status (line $LINENO)" >&2' ERR

cache_root=${ZT_SYSTEM_TEST_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zt461k-system-test}

candidate() { apt-cache policy udev 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" { print $2; exit }'; }
version=$(candidate || true)
if [ -z "$version" ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
    $sudo apt-get update -qq >/dev/null 2>&1 || true
    version=$(candidate || true)
fi
if [ -z "$version" ]; then
    # Without the archive, any udev prepared earlier will do.
    cached=$(ls "$cache_root"/udev_*/udevadm 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$cached" ] && { echo "$cached"; exit 0; }
    echo "prepare_udev: the package archive names no udev package" >&2
    exit 1
fi

target=$cache_root/udev_${version//[:~]/_}
if [ -x "$target/udevadm" ]; then
    echo "$target/udevadm"
    exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As root, apt warns that the download is not sandboxed: shown only on failure.
(cd "$work" && apt-get download -qq "udev=$version" 2>"$work/download.log") || {
    echo "prepare_udev: apt-get download udev=$version failed:" >&2
    cat "$work/download.log" >&2
    exit 1
}
dpkg-deb -x "$work"/udev_*.deb "$work/root"
mkdir -p "$work/out"
# Debian 12 has it in /bin, later releases in /usr/bin.
udevadm=""
for path in "$work/root/bin/udevadm" "$work/root/usr/bin/udevadm"; do
    [ -x "$path" ] && { udevadm=$path; break; }
done
[ -n "$udevadm" ] || { echo "prepare_udev: udev $version holds no udevadm" >&2; exit 1; }
cp "$udevadm" "$work/out/udevadm"
rm -rf "$target"
mv "$work/out" "$target"
echo "$target/udevadm"
