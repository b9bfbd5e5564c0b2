#!/usr/bin/env bash
# Checks the download for Windows users: the zip holds exactly one folder of
# its own name with zt461k-ota.exe, zt461k-ota-sim.exe, README.md, LICENSE,
# docs/windows.md and wireshark/zt461k-ota.lua; the text files are the repository's, and every link between
# them leads to a file in the zip; the .exe files import system DLLs only; and
# the unpacked sim completes an emulated update from its folder.
# Usage: zip_test.sh ZIP SOURCE_DIR OBJDUMP [EMULATOR...]
set -u
zip=$1
source_dir=$2
objdump=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

name=$(basename "$zip" .zip)
expected=$(printf '%s\n' "$name/LICENSE" "$name/README.md" "$name/docs/windows.md" "$name/wireshark/zt461k-ota.lua" \
  "$name/zt461k-ota-sim.exe" "$name/zt461k-ota.exe")
actual=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip holds:" $actual

(cd "$work" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
folder=$work/$name
for text in README.md LICENSE docs/windows.md; do
  cmp -s "$source_dir/$text" "$folder/$text" || fail "$text differs from the repository's"
done
# A link of the unpacked documents to a file must find it in the folder: the
# zip is all that a Windows user has. Web addresses and anchors are not files.
for text in README.md docs/windows.md; do
  [ -f "$folder/$text" ] || continue
  for target in $(grep -oE '\]\([^)#]+' "$folder/$text" | cut -c3- | grep -vE '^[a-z]+:'); do
    [ -e "$(dirname "$folder/$text")/$target" ] || fail "$text links to $target, which is not in the zip"
  done
done
"$here/imports_test.sh" "$objdump" "$folder/zt461k-ota.exe" "$folder/zt461k-ota-sim.exe" >"$work/imports" ||
  fail "imports: $(cat "$work/imports")"

if [ $# -gt 0 ] && [ -f "$folder/zt461k-ota-sim.exe" ]; then
  (cd "$folder" && "$@" ./zt461k-ota-sim.exe --link instant </dev/null >"$work/sim.out" 2>"$work/sim.err")
  status=$?
  last=$(tail -n 1 "$work/sim.out" | tr -d '\r')
  [ "$status" -eq 0 ] && [ "$last" = "OTA Success!" ] ||
    fail "the unpacked sim ended with status $status, last line \"$last\""
fi

[ "$failures" -eq 0 ] && echo "$zip: contents, imports and the unpacked sim are right"
[ "$failures" -eq 0 ]
