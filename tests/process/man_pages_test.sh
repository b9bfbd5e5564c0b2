#!/usr/bin/env bash
# The man pages are written by hand: each must render without a warning from
# man, have the sections a reader looks for, and name in its OPTIONS every
# option that its program's --help lists, so that an option added to a program
# and not to its page is caught here.
# Usage: man_pages_test.sh FOLDER_OF_PAGES PROGRAM...   (FOLDER/NAME.1.gz for each PROGRAM)
set -u
. "$(dirname "$0")/checks.sh"
pages=$1
shift
command -v man >/dev/null || { echo "man is missing: scripts/deps.sh package installs man-db"; exit 1; }

# The options that a --help text lists: the words that begin with - in the
# left column of each line that starts with an option.
help_options() {
  "$1" --help | awk '/^ +-/ { sub(/^ +/, ""); split($0, column, /  +/); print column[1] }' |
    grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9_-]*' | tr -d ' ,' | sort -u
}

# A section of the page's source, with the font changes and the escaped
# hyphens taken out.
section() { # page, section name
  zcat "$1" | awk -v name="$2" '/^\.SH / { inside = ($0 == ".SH " name); next } inside' |
    sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g'
}

for program in "$@"; do
  name=$(basename "$program")
  page=$pages/$name.1.gz
  if [ ! -f "$page" ]; then
    check "$name: the page $page is there" false
    continue
  fi

  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/out" 2>"$work/err"
  status=$?
  check "$name: man renders the page without a warning" bash -c "[ $status -eq 0 ] && [ ! -s '$work/err' ]"

  for wanted in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    check "$name: the page has $wanted" bash -c "zcat '$page' | grep -qx '.SH $wanted'"
  done

  help_options "$program" >"$work/options"
  check "$name: --help lists options" test -s "$work/options"
  section "$page" OPTIONS >"$work/page-options"
  while read -r option; do
    check "$name: OPTIONS names $option" grep -Eq -- "(^|[^A-Za-z0-9_-])$option([^A-Za-z0-9_-]|\$)" \
      "$work/page-options"
  done <"$work/options"

  section "$page" "EXIT STATUS" >"$work/exit-status"
  for status in 0 1 2; do
    check "$name: EXIT STATUS lists $status" grep -qx "\.B $status" "$work/exit-status"
  done
  # The tool and the sim end by the signal itself before the transfer; the
  # virtual dongle takes SIGINT and SIGTERM and ends with its own status.
  case $name in
  zt461k-virtual-dongle) check "$name: EXIT STATUS tells what SIGINT and SIGTERM do" \
    bash -c "grep -q SIGINT '$work/exit-status' && grep -q SIGTERM '$work/exit-status'" ;;
  *) check "$name: EXIT STATUS lists 130 and 143, the interrupted runs" \
    bash -c "grep -q '130' '$work/exit-status' && grep -q '143' '$work/exit-status'" ;;
  esac
done

page=$pages/zt461k-ota.1.gz
if [ -f "$page" ]; then
  section "$page" FILES >"$work/files"
  check "zt461k-ota: FILES names the udev rule and both locks" bash -c "grep -q '70-zt461k-ota.rules' '$work/files' \
    && grep -q '/tmp/zt461k-ota-at-LOCATION.lock' '$work/files' && grep -q '/tmp/zt461k-ota.lock' '$work/files'"
  section "$page" "EXIT STATUS" >"$work/exit-status"
  check "zt461k-ota: EXIT STATUS says what --list ends with" grep -q -- '--list' "$work/exit-status"
fi

finish
