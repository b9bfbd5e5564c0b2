#!/usr/bin/env bash
# Prepares Debian's current amd64 kernel for booting under QEMU without
# installing it on this machine, and prints the folder that holds it:
#   FOLDER/vmlinux        the uncompressed kernel (boots directly, PVH)
#   FOLDER/modules/*.ko   hid, uhid, hid-generic and what they need
#   FOLDER/modules.order  the .ko names in the order they must be loaded
# Usage: prepare_kernel.sh [MODULE...]   (more modules, with what they need)
# Exit status 77: the kernel has no such module.
# The folder is kept between runs, one per kernel package and set of further
# modules, under ZT_SYSTEM_TEST_CACHE (default ~/.cache/zt461k-system-test).
set -euo pipefail
# A step that fails unexpectedly names itself: set -e alone would stop in silence.
trap 'status=$?; echo "prepare_kernel: \"$BASH_COMMAND\" failed with status $status (line $LINENO)" >&2' ERR

cache_root=${ZT_SYSTEM_TEST_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zt461k-system-test}
wanted_modules=(hid uhid hid-generic "$@")
suffix=""
[ $# -gt 0 ] && suffix=+$(IFS=+ && echo "$*")

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

package=$(kernel_package || true)
if [ -z "$package" ]; then
    # A fresh machine may not have read the archive's package lists yet.
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
    $sudo apt-get update -qq >/dev/null 2>&1 || true
    package=$(kernel_package || true)
fi
if [ -z "$package" ]; then
    # Without the archive, any kernel prepared earlier will do.
    cached=$(ls -d "$cache_root"/linux-image-*"$suffix"/ready 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -n "$cached" ]; then
        dirname "$cached"
        exit 0
    fi
    echo "prepare_kernel: the package archive names no linux-image-amd64 kernel" >&2
    exit 1
fi

target=$cache_root/$package$suffix
if [ -f "$target/ready" ]; then
    echo "$target"
    exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# As root, apt warns that the download is not sandboxed: shown only on failure.
(cd "$work" && apt-get download -qq "$package" 2>"$work/download.log") || {
    echo "prepare_kernel: apt-get download $package failed:" >&2
    cat "$work/download.log" >&2
    exit 1
}
dpkg-deb -x "$work"/*.deb "$work/root"
version=$(ls "$work/root/lib/modules")
depmod -b "$work/root" "$version"

mkdir -p "$work/out/modules"
: >"$work/out/modules.order"
for module in "${wanted_modules[@]}"; do
    if ! modprobe -d "$work/root" -S "$version" --show-depends "$module" >/dev/null 2>&1; then
        echo "prepare_kernel: $package has no module $module" >&2
        exit 77
    fi
done
for module in "${wanted_modules[@]}"; do
    # One module per call: further names would be taken as its parameters.
    modprobe -d "$work/root" -S "$version" --show-depends "$module" | while read -r verb path _; do
        [ "$verb" = insmod ] || continue
        name=$(basename "$path")
        grep -qx "$name" "$work/out/modules.order" && continue
        case "$name" in
        *.ko) cp "$path" "$work/out/modules/$name" ;;
        *.ko.xz)
            name=${name%.xz}
            xz -dc "$path" >"$work/out/modules/$name"
            ;;
        *.ko.zst)
            name=${name%.zst}
            zstd -qdc "$path" >"$work/out/modules/$name"
            ;;
        *)
            echo "prepare_kernel: unexpected module file $path" >&2
            exit 1
            ;;
        esac
        echo "$name" >>"$work/out/modules.order"
    done
done

# The bzImage carries the kernel as one XZ stream; booting the ELF inside it
# saves its decompression on every boot under software emulation.
bzimage=$work/root/boot/vmlinuz-$version
found=""
for offset in $(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$bzimage" | cut -d: -f1); do
    # xz stops at the end of the stream, so tail may die of SIGPIPE: judge
    # the result by the ELF magic alone.
    tail -c +$((offset + 1)) "$bzimage" 2>/dev/null | xz -dc --single-stream >"$work/out/vmlinux" 2>/dev/null || true
    if [ "$(head -c 4 "$work/out/vmlinux" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
        found=yes
        break
    fi
done
if [ -z "$found" ]; then
    echo "prepare_kernel: no XZ-compressed ELF kernel inside $bzimage" >&2
    exit 1
fi

echo "$version" >"$work/out/version"
touch "$work/out/ready"
# Another run may have prepared the same kernel meanwhile; either copy will do.
[ -f "$target/ready" ] || { rm -rf "$target" && mv -T "$work/out" "$target"; } || [ -f "$target/ready" ]
echo "$target"
