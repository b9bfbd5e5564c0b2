#!/usr/bin/env bash
# The README shows the tool's --help and the whole output of an update; each
# block must be exactly what the programs print today, so that whoever
# changes an option or a line changes the README with it.
# Usage: readme_test.sh README zt461k-ota zt461k-ota-sim
set -u
readme=$1 tool=$2 sim=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# block MARKER: the fenced block that follows the comment line naming MARKER.
block() {
    awk -v marker="$1" 'index($0, "<!--") == 1 && index($0, marker) { armed = 1; next }
        armed && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$readme"
}

compare() { # name, README block file, program output file
    if [ ! -s "$2" ]; then
        echo "FAILED: $1: the README has no such block"
        failed=1
    elif ! diff -u "$2" "$3"; then
        echo "FAILED: $1: the README block (-) differs from the program's output (+)"
        failed=1
    fi
}

block '`zt461k-ota --help`' >"$work/help.readme"
"$tool" --help >"$work/help.real"
compare "--help" "$work/help.readme" "$work/help.real"

block '`zt461k-ota-sim --image-size 1024`' >"$work/run.readme"
# Without the lines that come in any number on a busy machine: "wait rsp",
# and "Device no found" while the dongle re-enumerates (between the two "63").
"$sim" --image-size 1024 2>/dev/null |
    awk '$0 == "wait rsp" { next }
         $0 == "63" { selections++ }
         $0 == "Device no found" && selections == 1 { next }
         { print }' >"$work/run.real"
compare "the update's output" "$work/run.readme" "$work/run.real"

[ "$failed" -eq 0 ] && echo "README blocks match the programs"
exit "$failed"
