# Sourced by guest_init.sh when the Debian package is laid into the guest:
# udevd runs, the package's postinst applies its rule to a dongle plugged in
# already, a user in plugdev (not root) updates the virtual dongle with the
# installed /usr/bin/zt461k-ota in application and bootloader mode, also when
# udev is late with the bootloader's node and when it may not open the
# dongle's first interface; the rule gives no other device
# away, and without the rule the same user is refused with the permission line.

rule=/usr/lib/udev/rules.d/70-zt461k-ota.rules

mkdir -p /run /etc
mount -t tmpfs tmpfs /run
# The user needs the machine lock in /tmp, as on any system.
chmod 1777 /tmp
cat >/etc/passwd <<'END'
root:x:0:0:root:/root:/bin/sh
zt:x:1000:1000:dongle user:/tmp:/bin/sh
END
cat >/etc/group <<'END'
root:x:0:
plugdev:x:46:zt
zt:x:1000:
END
cat >/bin/zt461k-ota-as-user <<'END'
#!/bin/sh
exec su -s /bin/sh zt -c "/usr/bin/zt461k-ota $*"
END
chmod 755 /bin/zt461k-ota-as-user

# udevadm is udevd under this name. Names are resolved when the rules are
# read, so GROUP="plugdev" needs /etc/group first.
ln -sf udevadm /bin/systemd-udevd

# node_access VID PID: "MODE GROUP" of each hidraw node of that device
node_access() {
    pattern=$(printf '0003:%04X:%04X.' "$1" "$2")
    for link in /sys/class/hidraw/hidraw*; do
        case $(basename "$(readlink -f "$link/device")") in
        "$pattern"*) ls -l "/dev/$(basename "$link")" | awk '{ print $1, $4 }' ;;
        esac
    done
}
# dongle_up OPTIONS...: starts a virtual dongle and waits until its nodes are there
dongle_up() {
    # Gone first: the background start truncates it only once it runs.
    rm -f /tmp/dongle_up.err
    # shellcheck disable=SC2086 # the options are words
    zt461k-virtual-dongle $dongle_live_options "$@" 2>/tmp/dongle_up.err &
    dongle=$!
    tries=0
    until grep -q " mode, VID " /tmp/dongle_up.err 2>/dev/null || [ $tries -gt 500 ]; do
        tries=$((tries + 1))
        usleep 10000
    done
    udevadm settle --timeout=10
}
dongle_down() {
    kill -TERM $dongle 2>/dev/null
    wait $dongle
}

# The package installed while the dongle is plugged in: its postinst makes
# udev apply the new rule to the dongle's node at once.
mv "$rule" /tmp/rule.off
systemd-udevd --daemon --resolve-names=early
udevadm settle --timeout=10 || marker "FAIL boot: udevd did not settle"
if wanted postinst-applies-rule; then
    marker "BEGIN postinst-applies-rule"
    dongle_up
    before=$(node_access 0x145f 0x2f3)
    mv /tmp/rule.off "$rule"
    /var/lib/dpkg/info/zt461k-ota.postinst configure
    postinst=$?
    # The trigger returns before udevd has the events: settle may see an
    # empty queue, so the node is watched for up to 5 s.
    tries=0
    until after=$(node_access 0x145f 0x2f3); [ "$after" = "crw-rw---- plugdev" ] || [ $tries -ge 100 ]; do
        tries=$((tries + 1))
        usleep 50000
    done
    dongle_down
    if [ "$before" = "crw------- root" ] && [ "$after" = "crw-rw---- plugdev" ] && [ $postinst = 0 ]; then
        marker "PASS postinst-applies-rule"
    else
        marker "FAIL postinst-applies-rule; before '$before', after '$after', postinst status $postinst"
    fi
fi
[ -f "$rule" ] || mv /tmp/rule.off "$rule"
udevadm control --reload

tool_command=zt461k-ota-as-user
before_tool="udevadm settle --timeout=10"

scenario user-full-update 0 0 "--scenario success" "switch=yes opened=a0,b0 verdict=complete" \
    transcript full_update.txt
# udev late with the bootloader's node, as on a busy machine: a rule of this
# guest's holds the event for 3 s, so the node is still root's when the
# search begins. The search counts each refusal as an attempt and goes on.
mkdir -p /etc/udev/rules.d
echo 'SUBSYSTEM=="hidraw", KERNELS=="0003:3206:0001.*", PROGRAM="/bin/sleep 3"' >/etc/udev/rules.d/60-zt-late.rules
udevadm control --reload
scenario user-udev-late 0 0 "--scenario success" "switch=yes opened=a0,b0 verdict=complete" transcript full_update.txt
rm /etc/udev/rules.d/60-zt-late.rules
udevadm control --reload
if wanted user-udev-late; then
    marker "BEGIN user-udev-late-refusals"
    refusals=$(grep -c ', trying again$' /tmp/user-udev-late/out)
    if [ "$refusals" -gt 0 ]; then
        marker "PASS user-udev-late-refusals ($refusals refused attempts before udev applied the rule)"
    else
        marker "FAIL user-udev-late-refusals; the bootloader's node was never refused"
    fi
fi

scenario user-already-in-bootloader 0 0 "--scenario already-in-bootloader" "switch=no opened=b0 verdict=complete" \
    transcript already_in_bootloader.txt

# A rule of this guest's that hands over only the update interface: the
# decoy listed first (interface 0) stays root's in both modes, as a keyboard
# interface stays the system's. The user is refused the decoy and the update
# goes on through the next interface; the dongle sees no open of the decoy.
cat >/bin/zt-first-interface <<'END'
#!/bin/sh
# Exit status 0 for a hidraw node of a dongle's first interface ($1: its devpath).
case $(grep '^HID_PHYS=' "/sys$1/device/uevent") in
*/0 | */input0) exit 0 ;;
esac
exit 1
END
chmod 755 /bin/zt-first-interface
echo 'SUBSYSTEM=="hidraw", PROGRAM="/bin/zt-first-interface %p", MODE="0600", GROUP="root"' \
    >/etc/udev/rules.d/75-zt-first-interface-root.rules
udevadm control --reload
scenario user-refused-decoy 0 0 "--scenario decoy-interface" "switch=yes opened=a1,b1 verdict=complete" \
    transcript full_update.txt
rm /etc/udev/rules.d/75-zt-first-interface-root.rules
udevadm control --reload

# The rule hands over the dongle's nodes and no others: the same dongle under
# IDs of another device keeps root's nodes.
rule_scope() {
    wanted rule-scope || return
    marker "BEGIN rule-scope"
    problems=""
    for case in "0x145f 0x2f3 crw-rw---- plugdev" "0x1234 0x5678 crw------- root"; do
        # shellcheck disable=SC2086 # the case is words
        set -- $case
        dongle_up -v "$1" -p "$2"
        seen=$(node_access "$1" "$2" | sort -u)
        [ "$seen" = "$3 $4" ] || problems="$problems; VID $1 PID $2: nodes '$seen', expected '$3 $4'"
        dongle_down
    done
    if [ -z "$problems" ]; then
        marker "PASS rule-scope"
    else
        marker "FAIL rule-scope$problems"
    fi
}
rule_scope

# Without the rule the nodes stay root's: refused at once in application
# mode, and on every attempt of the bootloader search.
mv "$rule" /tmp/rule.off
udevadm control --reload
advice='^Permission denied on /dev/hidraw[0-9]+: install the zt461k-ota package or its udev rule'
scenario user-without-rule 1 1 "--scenario success" "switch=no" matches "$advice"
scenario user-without-rule-bootloader 1 1 "--scenario already-in-bootloader" "switch=no" matches "$advice"
mv /tmp/rule.off "$rule"
