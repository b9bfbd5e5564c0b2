# The real-kernel benchmark, sourced by the system test's guest
# (tests/system/guest_init.sh) when bench/run.sh --usb boots it with
# zt.bench=1: a 256 KiB image served to paced dongles (one report per 1 ms
# frame each way, as a full-speed dongle), already in their bootloader, by the
# tool, by the reference host (zt461k-reference-host: blocking reads, every
# answer at once) and by the same host bounded as the tool must be (--bounded:
# a poll() with a timeout before each read, a line per block), one dongle and
# three side by side (the tool with --all), on
# two paths: USB gadgets on dummy_hcd (usbhid; the host's writes block until
# the device has taken the report) and uhid devices (the host's writes return
# at once). The cases take turns for zt.rounds=N rounds (default 3). One table
# of medians, as marker lines: the transfer as the dongles saw it, which times
# every host alike, and each host's whole run from start to exit (the tool's
# search and identity check, the reference host's pause after its open) with
# its CPU time, and the part of it from the transfer's start to the exit.

rounds=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^zt\.rounds=//p')
[ -n "$rounds" ] || rounds=3
# The cases to run, as path:dongles; all four unless zt.cases names some.
cases=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^zt\.cases=//p' | tr ',' ' ')
[ -n "$cases" ] || cases="usb:1 usb:3 uhid:1 uhid:3"
size=262144
blocks_per_dongle=$((size / 256))

# bootloaders PATH N: N paced dongles in their bootloader on PATH (usb: one
# per controller; uhid); their pids in $pids and hidraw nodes in $nodes.
bootloaders() {
    pids="" nodes=""
    usb_options=$dongle_live_options
    k=0
    while [ $k -lt "$2" ]; do
        if [ "$1" = usb ]; then
            dongle_start "$dir/d$k.err" --usb dummy_udc.$k --pace --scenario already-in-bootloader --image-size $size
        else
            dongle_live_options=""
            dongle_start "$dir/d$k.err" --pace --scenario already-in-bootloader --image-size $size
            dongle_live_options=$usb_options
        fi
        pids="$pids $dongle"
        k=$((k + 1))
    done
    for link in /sys/class/hidraw/hidraw*; do
        nodes="$nodes /dev/$(basename "$link")"
    done
}

# finish_case PATH CASE HOST RESULT_LINE N: records the run, once every
# dongle has reported a complete update: the host's whole run, its CPU time,
# the blocks, and the transfer as the dongles saw it (the first one's image
# information to the last one's final status).
finish_case() {
    for pid in $pids; do dongle_stop "$pid"; done
    complete=$(cat "$dir"/d*.err | grep -c ' verdict=complete$')
    # The window, how far apart the dongles' first packets came, and when the first came.
    window=$(sed -n 's/.* transfer=\([0-9.]*\),\([0-9.]*\) .*/\1 \2/p' "$dir"/d*.err |
        awk 'NR == 1 || $1 < b { b = $1 } NR == 1 || $1 > l { l = $1 } NR == 1 || $2 > e { e = $2 }
             END { printf "%.6f %.6f %s", e - b, l - b, b }')
    transfer=${window% *}
    first=${window##* }
    wait "$sampler"
    # The CPU time from the window's start to the host's exit (all it does
    # after the window is to end): its whole CPU time less that at the start,
    # read between the samples around it.
    in_window=$(awk -v start="$first" -v total="$(echo "$4" | sed 's/.*cpu_s=\([0-9.]*\).*/\1/')" '
        NR > 1 && pt <= start && $1 > start { at = pc + ($2 - pc) * (start - pt) / ($1 - pt) }
        { pt = $1; pc = $2 }
        END { printf "%.3f", at == "" ? -1 : total - at / 100 }' "$dir/cpu")
    rm -f "$dir/cpu"
    rm -f "$dir"/d*.err
    [ "$complete" = "$5" ] || problem "$1 $2 $3: $complete of $5 dongles complete"
    echo "$4" | grep -q ' ok=yes ' || problem "$1 $2 $3 failed: $4"
    echo "$1 $2 $3 $(echo "$4" | sed 's/.*wall_s=\([0-9.]*\) cpu_s=\([0-9.]*\).*/\1 \2/') $(($5 * blocks_per_dongle))" \
        "$transfer $(echo "$4" | sed 's/.* switches=\([0-9]*\) system_s=\([0-9.]*\).*/\1 \2/') $in_window" >>"$dir/runs"
}

# sample_cpu NAME FILE: once a process NAME is there, until it ends, lines
# of the clock (/proc/uptime, the steady clock's seconds here) and its CPU
# ticks (user + system), every 0.1 s; nothing if none came within 5 s.
sample_cpu() {
    tries=0
    until pid=$(pidof "$1"); do
        tries=$((tries + 1))
        [ $tries -le 500 ] || return 0
        sleep 0.01
    done
    pid=${pid%% *}
    while read -r stat <"/proc/$pid/stat" 2>/dev/null && [ "${stat#*) Z}" = "$stat" ]; do
        read -r up _ </proc/uptime
        set -- "$1" "$2" ${stat#*) }
        echo "$up $((${14} + ${15}))" >>"$2"
        sleep 0.1
    done
}

usb_bench() {
    scenario_begin usb-bench || return 0
    # How the guest tells time: where the TSC is not trusted, every clock read is a system call.
    marker "| guest clocksource: $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource 2>/dev/null)"
    zt461k-virtual-dongle --image-size $size --write-image "$dir/image.bin"
    : >"$dir/runs"
    round=1
    while [ $round -le "$rounds" ]; do
        for path in usb uhid; do
            for n in 1 3; do
                case " $cases " in *" $path:$n "*) ;; *) continue ;; esac
                [ $n = 1 ] && case=one && all="" || { case=three; all=--all; }
                for host in reference bounded tool; do
                    bootloaders $path $n
                    [ $host = tool ] && process=zt461k-ota || process=zt461k-reference-host
                    : >"$dir/cpu"
                    sample_cpu "$process" "$dir/cpu" &
                    sampler=$!
                    # shellcheck disable=SC2086 # the nodes are words
                    case $host in
                    reference) result=$(zt461k-reference-host "$dir/image.bin" $nodes) ;;
                    bounded) result=$(zt461k-reference-host --bounded "$dir/image.bin" $nodes) ;;
                    tool) result=$(zt461k-reference-host --time zt461k-ota -f "$dir/image.bin" --no-progress $all) ;;
                    esac
                    finish_case $path $case $host "$result" $n
                done
            done
        done
        round=$((round + 1))
    done
    # Medians per path, case and host, and the tool against the reference host.
    awk '
        {
            key = $1 " " $2 " " $3; n[key]++
            wall[key, n[key]] = $4; cpu[key, n[key]] = $5; blocks[key] = $6; transfer[key, n[key]] = $7
            spread[key, n[key]] = $8; switches[key, n[key]] = $9; sys_cpu[key, n[key]] = $10
            window_cpu[key, n[key]] = $11
        }
        function median(a, key,   m, i, j, v, t) {
            m = n[key]
            for (i = 1; i <= m; i++) v[i] = a[key, i]
            for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
        }
        END {
            printf "| path | dongles | host       | blocks | transfer s | vs reference | <= 1.01 | vs bounded | starts apart s |  wall s | vs reference | CPU us/block | of it system | in transfer | switches/block |\n"
            printf "|------|---------|------------|-------:|-----------:|-------------:|---------|-----------:|---------------:|--------:|-------------:|-------------:|-------------:|------------:|---------------:|\n"
            split("usb uhid", paths, " ")
            split("one three", cases, " ")
            split("reference bounded tool", hosts, " ")
            for (p = 1; p <= 2; p++) for (c = 1; c <= 2; c++) for (h = 1; h <= 3; h++) {
                key = paths[p] " " cases[c] " " hosts[h]
                if (!(key in n)) continue
                reference = paths[p] " " cases[c] " reference"
                w = median(wall, key)
                t = median(transfer, key)
                ratio = t / median(transfer, reference)
                verdict = hosts[h] != "tool" ? "" : ratio <= 1.01 ? "met" : "MISSED"
                bounded = paths[p] " " cases[c] " bounded"
                against = hosts[h] != "tool" || !(bounded in n) ? "" : sprintf("%.3f", t / median(transfer, bounded))
                printf "| %-4s | %-7s | %-10s | %6d | %10.3f | %12.3f | %-7s | %10s | %14.3f | %7.3f | %12.3f | %12.1f | %12.1f | %11.1f | %14.1f |\n",
                    paths[p], c == 1 ? "1" : "3", hosts[h] == "tool" ? "zt461k-ota" : hosts[h], blocks[key], t,
                    ratio, verdict, against, median(spread, key), w, w / median(wall, reference), median(cpu, key) * 1e6 / blocks[key],
                    median(sys_cpu, key) * 1e6 / blocks[key], median(window_cpu, key) * 1e6 / blocks[key],
                    median(switches, key) / blocks[key]
            }
        }' "$dir/runs" >"$dir/table"
    show "median of $rounds rounds, 256 KiB per dongle, paced dongles; target: the tool within 1.01 of the reference" \
        "$dir/table"
    show "every run (path, case, host, wall s, CPU s, blocks, transfer s, starts apart s, context switches, system CPU s, CPU s in the transfer):" "$dir/runs"
    grep -qw zt.profile=1 /proc/cmdline && profile_three
    scenario_end "$rounds rounds"
}

# profile_three: where each host's CPU goes with three dongles on each path,
# the whole run sampled by perf (a software clock in this guest): by library,
# then the functions outside the kernel.
profile_three() {
    for path in uhid usb; do
        for host in reference tool; do
            bootloaders $path 3
            if [ $host = reference ]; then
                # shellcheck disable=SC2086 # the nodes are words
                perf record -F 1000 -o "$dir/perf.data" -- zt461k-reference-host "$dir/image.bin" $nodes \
                    >/dev/null 2>"$dir/perf.err"
            else
                perf record -F 1000 -o "$dir/perf.data" -- zt461k-ota -f "$dir/image.bin" --no-progress --all \
                    >/dev/null 2>"$dir/perf.err"
            fi
            for pid in $pids; do dongle_stop "$pid"; done
            rm -f "$dir"/d*.err
            grep -o '([0-9]* samples)' "$dir/perf.err" >"$dir/profile"
            perf report -i "$dir/perf.data" --stdio --no-children --sort dso 2>/dev/null | grep '%' >>"$dir/profile"
            perf report -i "$dir/perf.data" --stdio --no-children --sort dso,sym 2>/dev/null | grep '%' |
                grep -v kallsyms | head -n 25 >>"$dir/profile"
            show "profile: $path, 3 dongles, $host" "$dir/profile"
        done
    done
}
usb_bench
