# Sourced by both system tests (run_system_test.sh, wine/run_wine_system_test.sh)
# on this machine: what they do alike around the guest's boot. Set test_name
# (the prefix of every line) first.

# A step that fails unexpectedly names itself: under set -e alone the test
# would stop with no word of why.
trap 'stopped=$?; echo "$test_name: \"$BASH_COMMAND\" failed with status $stopped (line $LINENO)" >&2' ERR

# prepared VARIABLE WHAT COMMAND...: sets VARIABLE to what the preparation
# step COMMAND (of the kernel, of udev) prints; a step that fails ends the
# test, naming the step, after the step's own reason; one that ends with 77
# (what the test needs is not there) skips it.
prepared() {
    local variable=$1 what=$2 output status=0
    shift 2
    output=$("$@") || status=$?
    if [ "$status" -eq 77 ]; then
        echo "SKIPPED: $test_name: $what lacks what the test needs (above)"
        exit 77
    fi
    if [ "$status" -ne 0 ] || [ -z "$output" ]; then
        echo "$test_name: cannot prepare $what: $(basename "$1") ended with status $status and printed '$output'" >&2
        exit 1
    fi
    printf -v "$variable" '%s' "$output"
}

# guest_results CONSOLE_LOG QEMU_STATUS WORK: prints the guest's scenario
# results and true only if every scenario it began passed and it finished.
# Markers are found anywhere in a line: the guest's first line is glued onto
# the firmware's last one.
guest_results() {
    local log=$1 status=$2 markers=$3/markers passed failed begun
    grep -ao 'ZT-SYSTEM .*' "$log" | tr -d '\r' | sed 's/^ZT-SYSTEM //' >"$markers" || true
    sed -n '/^|/p; /^PASS /p; /^FAIL /p' "$markers"
    passed=$(grep -c '^PASS ' "$markers" || true)
    failed=$(grep -c '^FAIL ' "$markers" || true)
    begun=$(grep -c '^BEGIN ' "$markers" || true)
    if [ "$status" -ne 0 ] || ! grep -qx END "$markers" || [ "$passed" -eq 0 ] ||
        [ $((passed + failed)) -ne "$begun" ]; then
        echo "$test_name: the guest did not finish its scenarios (qemu status $status); console:"
        tail -n 40 "$log"
        failed=$((failed + 1))
    fi
    echo "$test_name: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
