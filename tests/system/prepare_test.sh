#!/usr/bin/env bash
# The system tests' preparation steps from an empty cache, as on a machine
# that has never run them: a step that works only with a warm cache fails
# here on every run, not on a new user's machine only.
# Usage: prepare_test.sh kernel|udev|failure SCRATCH_DIR
#   kernel   prepare_kernel.sh with the Wine guest's modules: the kernel boots
#            as an ELF, every module it names is there; a second run reuses it
#   udev     prepare_udev.sh: a udevadm that runs here; a second run reuses it
#   failure  both system tests, with a cache that cannot be made: they fail
#            (not skip) and say which step failed and why
# Exit status: 0 passed, 1 failed, 77 skipped (no apt, dpkg-deb or kmod here).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case=$1 scratch=$2
export PATH=$PATH:/usr/sbin:/sbin
for command in apt-get apt-cache dpkg-deb depmod modprobe xz; do
    command -v "$command" >/dev/null || { echo "SKIPPED: $command is missing (scripts/deps.sh test installs it)"; exit 77; }
done

rm -rf "$scratch"
mkdir -p "$scratch"
export ZT_SYSTEM_TEST_CACHE=$scratch/cache
problems=0
problem() { echo "prepare test: $*"; problems=$((problems + 1)); }

# run_twice SCRIPT ARGS...: the script's output from the empty cache in
# $first, and the second run's (from the cache) must be the same.
run_twice() {
    first=$("$@") || { problem "$(basename "$1") failed from an empty cache"; exit 1; }
    echo "prepare test: $(basename "$1") made $first"
    local second
    second=$("$@") || { problem "$(basename "$1") failed with the cache it made"; exit 1; }
    [ "$second" = "$first" ] || problem "the second run printed $second"
    case $first in "$ZT_SYSTEM_TEST_CACHE"/*) ;; *) problem "$first is not in the cache" ;; esac
}

case $case in
kernel)
    run_twice "$here/prepare_kernel.sh" 9p 9pnet_virtio virtio_pci
    [ "$(head -c 4 "$first/vmlinux" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || problem "vmlinux is no ELF file"
    [ -s "$first/version" ] || problem "no kernel version"
    for module in uhid.ko hid-generic.ko 9p.ko 9pnet_virtio.ko virtio_pci.ko; do
        grep -qx "$module" "$first/modules.order" || problem "modules.order lacks $module"
    done
    while read -r module; do
        # The ELF magic again: a module left compressed would not load.
        [ "$(head -c 4 "$first/modules/$module" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] ||
            problem "modules/$module is no ELF file"
    done <"$first/modules.order"
    ;;
udev)
    run_twice "$here/prepare_udev.sh"
    version=$("$first" --version) || problem "$first --version failed"
    [[ $version =~ ^[0-9]+$ ]] || problem "$first --version printed '$version', not a version"
    ;;
failure)
    # A cache folder under a regular file cannot be made, not even by root.
    : >"$scratch/file"
    export ZT_SYSTEM_TEST_CACHE=$scratch/file/cache
    for test in "system test:$here/run_system_test.sh --tool /bin/true --dongle /bin/true" \
        "wine system test:$here/wine/run_wine_system_test.sh --tool /bin/true --hid-wait /bin/true --dongle /bin/true"; do
        name=${test%%:*}
        status=0
        # shellcheck disable=SC2086 # the command is words
        bash ${test#*:} --work "$scratch/work" >"$scratch/out" 2>&1 || status=$?
        sed "s/^/  | /" "$scratch/out"
        if [ "$status" = 77 ]; then
            echo "prepare test: $name skipped itself; not judged"
            continue
        fi
        [ "$status" = 1 ] || problem "$name ended with status $status, expected 1"
        grep -q "^$name: cannot prepare the guest's kernel: prepare_kernel.sh ended with status 1" "$scratch/out" ||
            problem "$name did not say that preparing the kernel failed"
        grep -q '^prepare_kernel: .* failed with status ' "$scratch/out" ||
            problem "prepare_kernel.sh did not say which of its steps failed"
    done
    ;;
*)
    echo "usage: $0 kernel|udev|failure SCRATCH_DIR" >&2
    exit 2
    ;;
esac

[ "$problems" -eq 0 ] && echo "prepare test: $case passed"
[ "$problems" -eq 0 ]
