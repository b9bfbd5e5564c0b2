#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the HID modules, the given programs
# with the shared libraries they load, the scenario files and /init.
# Usage: make_initramfs.sh OUTPUT KERNEL_FOLDER INIT_SCRIPT [--data FILE]... [--deb FILE]... PROGRAM...
# Programs land in /bin, data files in /data; a .deb is unpacked at / as dpkg
# would lay it out, with the libraries its programs load.
set -euo pipefail

output=$1
kernel=$2
init_script=$3
shift 3

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# mktemp's 0700 would become the guest's /, closed to every user but root.
chmod 755 "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,data,modules}

busybox=$(command -v busybox)
cp "$busybox" "$root/bin/busybox"
# The applet list names busybox itself: a link of that name would replace the
# binary with a link to itself.
for applet in $("$root/bin/busybox" --list); do
    [ "$applet" = busybox ] && continue
    ln -s busybox "$root/bin/$applet"
done

while read -r name; do
    cp "$kernel/modules/$name" "$root/modules/$name"
done <"$kernel/modules.order"
cp "$kernel/modules.order" "$root/modules/order"

copy_with_parents() {
    local source=$1
    mkdir -p "$root$(dirname "$source")"
    cp -L "$source" "$root$source"
}

# Every library ldd resolves for a program, and the dynamic loader it names by path.
copy_libraries() {
    local lib
    if ldd "$1" | grep -q 'not found'; then
        echo "make_initramfs: $1 needs libraries this machine lacks:" >&2
        ldd "$1" | grep 'not found' >&2
        exit 1
    fi
    for lib in $(ldd "$1" | awk '/=> \// { print $3 } /^[ \t]*\// { print $1 }'); do
        [ -e "$root$lib" ] || copy_with_parents "$lib"
    done
}

while [ $# -gt 0 ]; do
    if [ "$1" = --data ]; then
        cp "$2" "$root/data/"
        shift 2
        continue
    fi
    if [ "$1" = --deb ]; then
        dpkg-deb -x "$2" "$root"
        # The maintainer scripts where dpkg keeps them.
        name=$(dpkg-deb -f "$2" Package)
        mkdir -p "$root/var/lib/dpkg/info" "$root/tmp/control"
        dpkg-deb -e "$2" "$root/tmp/control"
        for file in "$root"/tmp/control/*; do
            mv "$file" "$root/var/lib/dpkg/info/$name.$(basename "$file")"
        done
        rmdir "$root/tmp/control"
        for program in "$root"/usr/bin/*; do
            copy_libraries "$program"
        done
        shift 2
        continue
    fi
    program=$1
    shift
    # A program may share its name with an applet link; writing through that
    # link would overwrite busybox.
    rm -f "$root/bin/$(basename "$program")"
    cp "$program" "$root/bin/"
    copy_libraries "$program"
done

cp "$init_script" "$root/init"
chmod +x "$root/init"

(cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc -R 0:0 --quiet) >"$output"
