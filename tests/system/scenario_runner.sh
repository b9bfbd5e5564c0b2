# The scenario runner of both system-test guests, sourced by the Linux guest
# (guest_init.sh, busybox sh) and the Wine guest (wine/guest_run.sh, bash):
# one result marker per scenario on the serial console, which the host reads
# (host_steps.sh: guest_results).
#
# Adding a scenario:
# - The usual kind, one virtual dongle and one run of the tool, is one line
#   in the guest's list (guest_init.sh, wine/guest_run.sh or package_checks.sh):
#     scenario NAME TOOL_STATUS DONGLE_STATUS "DONGLE_OPTIONS" "DONGLE_FACTS" CHECK VALUE
#   (see scenario below). It runs in both guests if added to both lists.
# - Any other shape (several dongles, no update, a check of its own) is a
#   function built from the blocks here, called where the scenario runs:
#     my_scenario() {
#         scenario_begin my-scenario || return 0      # not picked by zt.only
#         dongle_start "$dir/first.err" --scenario success --phys first
#         first=$dongle
#         dongle_start "$dir/second.err" --scenario success --phys second
#         second=$dongle
#         ...run the tool, problem "what is wrong" for each fault seen...
#         dongle_stop "$first"
#         dongle_stop "$second"
#         scenario_end || show "tool stdout:" "$dir/out"
#     }
#   Its files go in $dir; a failure shows the files that say why.
#
# What differs between the guests is set by the guest before its scenarios:
#   dongle_program        the virtual dongle's path
#   dongle_live_options   options put before every running dongle's own (not
#                         to --write-image)
#   opens_seen            no where the dongle cannot see the host open it (USB):
#                         "opened=" facts are not checked
#   tray_options N, tray_location N   functions: the options that plug tray
#                         dongle N (1-3) into a port of its own, and the
#                         location the tool shows for that port
#   data_dir              where the expected transcripts are
#   scenario_root         the scenarios' folders are $scenario_root/NAME
#   reenumeration_noise   an extended regular expression: the lines dropped
#                         while the dongle re-enumerates besides "Device no found"
#   dongle_end_steps      steps of 50 ms a dongle has to end after SIGTERM
#   before_tool, after_dongle   commands run once the dongle is up, and once it
#                         has ended (may call problem)
#   run_tool              a function: runs the tool with -f $dir/image.bin,
#                         stdout in $dir/out, stderr in $dir/err, its status
# and only (the scenario names picked by zt.only=NAME[,NAME...]; empty: all).

marker() { echo "ZT-SYSTEM $*"; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }

dongle_program=zt461k-virtual-dongle
dongle_live_options=""
opens_seen=yes
tray_options() { echo "--phys tray/$1"; }
tray_location() { echo "tray/$1"; }
data_dir=/data
scenario_root=/tmp
reenumeration_noise=""
dongle_end_steps=40
before_tool=:
after_dongle=:
only=""

# True if NAME is to run; a repeat NAME#N counts as NAME.
wanted() { [ -z "$only" ] || echo " $only " | grep -q " ${1%%#*} "; }

problem() { problems="$problems; $*"; }

# show HEADING FILE: the first 40 lines of FILE under HEADING, as markers.
show() {
    marker "| $1"
    sed "s/^/ZT-SYSTEM |   /" "$2" | head -n 40
}

# scenario_begin NAME: false if NAME is not to run; else marks its beginning,
# makes its folder $dir and clears the problems found.
scenario_begin() {
    wanted "$1" || return 1
    name=$1
    marker "BEGIN $name"
    begun=$(uptime_s)
    dir=$scenario_root/$name
    mkdir -p "$dir"
    problems=""
}

# scenario_end [NOTE]: the scenario's result marker; false if it failed, so
# that the caller shows what says why.
scenario_end() {
    if [ -z "$problems" ]; then
        marker "PASS $name${1:+ ($1)}"
        return 0
    fi
    marker "FAIL $name$problems"
    return 1
}

# The shell reaps its children only in `wait`: an ended dongle stays a zombie
# until then, and `kill -0` still finds it.
# The process may end between the two looks.
running() {
    [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)" != Z ]
}

# ends_within PID N: true once the process has ended, within N steps of 50 ms.
ends_within() {
    steps=0
    while running "$1"; do
        [ $steps -ge "$2" ] && return 1
        steps=$((steps + 1))
        sleep 0.05
    done
}

# dongle_start ERROR_FILE OPTIONS...: starts a virtual dongle, its pid in
# $dongle, and waits until it says which mode it is in, once every interface
# has its node.
dongle_start() {
    errors=$1
    shift
    rm -f "$errors"
    # shellcheck disable=SC2086 # the options are words
    "$dongle_program" $dongle_live_options "$@" 2>"$errors" &
    dongle=$!
    tries=0
    until grep -q " mode, VID " "$errors" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 500 ] || ! running $dongle; then
            problem "the dongle did not come up"
            return
        fi
        sleep 0.01
    done
}

# dongle_stop PID: a dongle whose update is over ends once the tool has
# closed it; any other is told to end, and reports what it saw either way.
# Its exit status in $dongle_status.
dongle_stop() {
    ends_within "$1" 4 || { kill -TERM "$1" 2>/dev/null; ends_within "$1" "$dongle_end_steps"; } || {
        problem "the dongle did not end on SIGTERM"
        kill -KILL "$1" 2>/dev/null
    }
    wait "$1"
    dongle_status=$?
}

# Drops what may come in any number: "wait rsp" lines anywhere, and "Device
# no found" lines (and what matches $reenumeration_noise) while the dongle
# re-enumerates, that is between the application-mode selection ("63") and
# the bootloader's.
normalise() {
    awk -v noise="$reenumeration_noise" '
         $0 == "wait rsp" { next }
         $0 == "63" { selections++ }
         ($0 == "Device no found" || (noise != "" && $0 ~ noise)) && selections == 1 { next }
         { print }' "$1"
}

# scenario NAME TOOL_STATUS DONGLE_STATUS DONGLE_OPTIONS DONGLE_FACTS CHECK VALUE
#   DONGLE_FACTS: words that must appear in the dongle's outcome line
#   CHECK VALUE:  transcript FILE (in $data_dir, compared after normalise),
#                 last LINE, blocks N (N data requests served, then
#                 "OTA Success!"), or matches REGEX (the last line, an
#                 extended regular expression)
scenario() {
    scenario_begin "$1" || return 0
    want_tool=$2 want_dongle=$3 options=$4 facts=$5 check=$6 value=$7

    # shellcheck disable=SC2086 # the options are words
    "$dongle_program" $options --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    dmesg -c >/dev/null
    # shellcheck disable=SC2086
    dongle_start "$dir/dongle.err" $options
    $before_tool
    start=$(uptime_s)
    run_tool
    tool=$?
    end=$(uptime_s)
    dongle_stop $dongle
    $after_dongle

    [ "$tool" = "$want_tool" ] || problem "tool exit status $tool, expected $want_tool"
    [ -s "$dir/err" ] && problem "the tool wrote to stderr"
    [ "$dongle_status" = "$want_dongle" ] || problem "dongle exit status $dongle_status, expected $want_dongle"
    verdict=$(grep "^virtual dongle: switch=" "$dir/dongle.err")
    for fact in $facts; do
        case $fact in opened=*) [ "$opens_seen" = no ] && continue ;; esac
        echo " $verdict " | grep -q " $fact " || problem "dongle did not report $fact"
    done
    dmesg | grep -q "queue is full" && problem "the kernel dropped output reports (uhid queue full)"
    rm -f "$dir/diff"
    case $check in
    transcript)
        normalise "$dir/out" >"$dir/out.normal"
        if ! cmp -s "$dir/out.normal" "$data_dir/$value"; then
            problem "transcript differs from $value"
            diff -u "$data_dir/$value" "$dir/out.normal" >"$dir/diff"
        fi
        ;;
    last)
        [ "$(tail -n 1 "$dir/out")" = "$value" ] || problem "last line is not \"$value\""
        ;;
    matches)
        tail -n 1 "$dir/out" | grep -Eq "$value" || problem "last line does not match $value"
        ;;
    blocks)
        served=$(grep -c "^Rx data req offset=" "$dir/out")
        [ "$served" = "$value" ] || problem "$served data requests served, expected $value"
        [ "$(tail -n 1 "$dir/out")" = "OTA Success!" ] || problem "last line is not \"OTA Success!\""
        ;;
    *)
        problem "no check named $check"
        ;;
    esac

    scenario_end "$(awk -v a="$begun" -v b="$start" -v c="$end" -v d="$(uptime_s)" \
        'BEGIN { printf "tool %.2f s, scenario %.2f s", c - b, d - a }')" && return 0
    if [ -s "$dir/diff" ]; then
        show "transcript diff (expected, actual):" "$dir/diff"
    else
        show "tool stdout:" "$dir/out"
    fi
    show "tool stderr:" "$dir/err"
    show "dongle stderr:" "$dir/dongle.err"
    dmesg | grep -i -e hid -e uhid | tail -n 5 >"$dir/dmesg"
    show "kernel:" "$dir/dmesg"
}

# A tray of three dongles in ports of their own, one waiting in its
# bootloader: --list shows each port; without --port the tool takes none;
# --port writes to the named one alone; --all updates all three side by side.
tray_of_three() {
    scenario_begin "$1" || return 0
    "$dongle_program" --write-image "$dir/image.bin" || problem "dongle cannot write its image"
    # shellcheck disable=SC2046 # the options are words
    dongle_start "$dir/d1.err" $(tray_options 1)
    d1=$dongle
    # shellcheck disable=SC2046
    dongle_start "$dir/d2.err" $(tray_options 2)
    d2=$dongle
    # shellcheck disable=SC2046
    dongle_start "$dir/d3.err" $(tray_options 3) --scenario already-in-bootloader
    d3=$dongle
    if [ "$1" = tray-port ]; then
        zt461k-ota --list >"$dir/list" 2>&1
        for n in 1 2 3; do
            grep -q "  at $(tray_location $n)  " "$dir/list" || problem "--list does not show $(tray_location $n)"
        done
        zt461k-ota -f "$dir/image.bin" >"$dir/refused" 2>&1
        [ $? = 1 ] || problem "without --port the exit status is not 1"
        [ "$(cat "$dir/refused")" = "Several dongles are attached, at $(tray_location 1), $(tray_location 2), $(tray_location 3): choose one with --port LOCATION, or update them all with --all" ] ||
            problem "without --port the tool did not refuse with the line"
        timeout 120 zt461k-ota -f "$dir/image.bin" --port "$(tray_location 2)" >"$dir/out" 2>"$dir/err"
        tool=$?
        updated="2"
    else
        timeout 120 zt461k-ota -f "$dir/image.bin" --all --no-progress >"$dir/out" 2>"$dir/err"
        tool=$?
        updated="1 2 3"
        [ "$(tail -n 1 "$dir/out")" = "3 updated, 0 failed" ] || problem "the summary is not \"3 updated, 0 failed\""
    fi
    [ "$tool" = 0 ] || problem "tool exit status $tool, expected 0"
    [ -s "$dir/err" ] && problem "the tool wrote to stderr"
    for n in 1 2 3; do
        eval "dongle_stop \$d$n"
        verdict=$(grep "^virtual dongle: switch=" "$dir/d$n.err")
        if echo " $updated " | grep -q " $n "; then
            [ "$dongle_status" = 0 ] || problem "tray dongle $n was not updated"
            echo "$verdict" | grep -q " verdict=complete$" || problem "tray dongle $n is not complete"
        else
            # One open, by --list; none by the update.
            [ $n = 3 ] && listed=b0 || listed=a0
            [ "$opens_seen" = no ] && listed=none
            echo "$verdict" | grep -q "^virtual dongle: switch=no image_info=no .* blocks=0 .* opened=$listed verdict=" ||
                problem "tray dongle $n was written to or opened by the update: $verdict"
        fi
    done
    scenario_end && return 0
    [ -f "$dir/list" ] && show "--list:" "$dir/list"
    [ -f "$dir/refused" ] && show "without --port:" "$dir/refused"
    show "tool stdout:" "$dir/out"
    show "tool stderr:" "$dir/err"
    for n in 1 2 3; do show "tray dongle $n:" "$dir/d$n.err"; done
}
