# The checks of the process tests, sourced by each: a work folder removed at
# the end, a count of the checks, and what a failed check shows.
# After sourcing: check NAME CONDITION... ; finish
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() { # name, condition...
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: $name"
    for f in out err out2; do [ -f "$work/$f" ] && { echo "--- $f"; tail -20 "$work/$f"; }; done
    echo "--- exit ${status:-?}"
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
