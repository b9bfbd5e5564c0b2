#!/usr/bin/env bash
# The README's "From source" block, run as written in a copy of the sources
# and a clean build folder, with an emptied environment, proves two things:
# - its commands build and install the tool;
# - its apt line names everything the build needs. The apt line must be
#   `scripts/deps.sh build`'s list, and every file the block's commands read
#   or ran from the system (compilers, CMake's modules, headers, libraries,
#   pkg-config files) must belong to a listed package, to a package that one
#   of them depends on, or to Debian's essential and required base. A file
#   that comes from anywhere else, /usr/local or a package installed for
#   other reasons, would let the block pass here and fail on a new machine.
# The lines that need root do not change this machine: `sudo apt install`
# only checks that the packages are installed, `sudo cmake --install`
# installs into a folder of the test, and the udev lines are checked for what
# they name but not run.
# Usage: from_source_test.sh SOURCE_DIR   (CMAKE_BUILD_PARALLEL_LEVEL is passed on)
set -u
. "$(dirname "$0")/checks.sh"
src=$(cd "$1" && pwd)
marker='tests/process/from_source_test.sh'

awk -v marker="$marker" 'index($0, "<!--") == 1 && index($0, marker) { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$src/README.md" >"$work/block"
check "the README has the block" test -s "$work/block"

# The apt line against scripts/deps.sh.
sed -n 's/^sudo apt install //p' "$work/block" | tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort >"$work/listed"
"$src/scripts/deps.sh" build --print | LC_ALL=C sort >"$work/deps"
check "the README's apt line is scripts/deps.sh's build list" diff -u "$work/deps" "$work/listed"

command -v dpkg-query >/dev/null || { echo "SKIPPED: not a Debian system"; exit 77; }
for tool in strace; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/deps.sh test installs it)"; exit 1; }
done

# A copy of the sources without any build folder.
mkdir "$work/src" "$work/home" "$work/stage"
tar -C "$src" --exclude=./build --exclude='./build-*' --exclude=./.git --exclude=./.cache -cf - . |
  tar -C "$work/src" -xf -

cat >"$work/run.sh" <<'EOF'
# Stand-ins for what needs root: nothing here changes the machine.
sudo() {
  case "$1 ${2:-}" in
  "apt install")
    shift 2
    for package; do
      [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
        { echo "not installed: $package"; return 1; }
    done ;;
  "cmake --install") DESTDIR=$ZT_STAGE "$@" ;;
  "cp "*) [ -f "$2" ] && [ "$3" = /etc/udev/rules.d/ ] ;;
  "udevadm "*) command -v udevadm >/dev/null || [ ! -d /run/udev ] ;; # no udev, nothing to reload
  *) echo "no stand-in for: sudo $*"; return 1 ;;
  esac
}
while IFS= read -r line; do
  echo "+ $line"
  eval "$line" || { echo "FAILED: $line"; exit 1; }
done <"$ZT_BLOCK"
EOF

(cd "$work/src" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" TERM=dumb \
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" ZT_STAGE="$work/stage" ZT_BLOCK="$work/block" \
  strace -f -qq -o "$work/trace" -e trace=execve,open,openat -e status=successful \
  bash "$work/run.sh" >"$work/out" 2>&1)
status=$?
check "the block runs to its end" test "$status" -eq 0

stage=$work/stage/usr/local
check "it installs the tool, which runs" bash -c "'$stage/bin/zt461k-ota' --version | grep -q '^zt461k-ota '"
check "it installs the man pages and the udev rule" \
  test -f "$stage/share/man/man1/zt461k-ota.1.gz" -a -f "$stage/lib/udev/rules.d/70-zt461k-ota.rules"

# Every file of the system that the block's commands read or ran (strace
# pads a short process ID with spaces), but for
# what is read only because it is there: binutils loads every plugin in its
# bfd-plugins folders (clang's LLVMgold.so, where clang is installed), and
# with it the libraries the plugin needs.
resolved() { tr '\n' '\0' | xargs -0 -r realpath -eq | LC_ALL=C sort -u; }
sed -n 's/^[0-9][0-9]*  *\(execve\|open\|openat\)([^"]*"\([^"]*\)".*/\2/p' "$work/trace" |
  grep -E '^/(usr|lib|lib64|bin|sbin|opt)/' | LC_ALL=C sort -u >"$work/opened"
grep '/bfd-plugins/' "$work/opened" | resolved >"$work/plugins"
{
  cat "$work/plugins"
  while IFS= read -r plugin; do ldd "$plugin" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p'; done <"$work/plugins"
} | resolved >"$work/optional"
grep -v '/bfd-plugins/' "$work/opened" | resolved | LC_ALL=C comm -23 - "$work/optional" |
  while IFS= read -r f; do [ -d "$f" ] || echo "$f"; done >"$work/used"
check "the build read files of the system" test -s "$work/used"
[ -s "$work/used" ] || { echo "  traced: $(wc -l <"$work/trace") lines, $(wc -l <"$work/opened") files of the system"
  head -n 5 "$work/trace"; }

# Their packages. dpkg knows a file of the merged /usr under its old place
# (/lib/x86_64-linux-gnu/libc.so.6), or the other way round.
owners() {
  tr '\n' '\0' | xargs -0 -r dpkg-query -S 2>/dev/null | grep -v '^diversion by ' |
    sed -n 's/^\(.*\): \(\/.*\)$/\2\t\1/p'
}
owners <"$work/used" >"$work/owned"
cut -f1 "$work/owned" | LC_ALL=C sort -u >"$work/found"
LC_ALL=C comm -23 "$work/used" "$work/found" >"$work/unowned"
sed -E 's#^/usr/(lib|lib64|bin|sbin)/#/\1/#; t; s#^/(lib|lib64|bin|sbin)/#/usr/\1/#' "$work/unowned" >"$work/aliases"
paste "$work/unowned" "$work/aliases" >"$work/alias-pairs"
owners <"$work/aliases" >"$work/owned-aliases"
# Caches that a package's trigger writes and no package owns.
generated='^/usr/lib/(locale/locale-archive|x86_64-linux-gnu/gconv/gconv-modules.cache)$'
awk -F'\t' 'NR == FNR { found[$1] = 1; next } !($2 in found) { print $1 }' \
  "$work/owned-aliases" "$work/alias-pairs" | grep -vE "$generated" >"$work/nobody" || true
check "every file the build used belongs to a package" test ! -s "$work/nobody"
[ -s "$work/nobody" ] && sed 's/^/  of no package: /' "$work/nobody" | head -20

# What the README's list brings onto a new machine: the listed packages, the
# essential and required ones every Debian has, and all they depend on (the
# first installed choice of each alternative, as apt takes it).
dpkg-query -W -f='${db:Status-Status}\t${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
  awk -F'\t' -v listed="$(tr '\n' ' ' <"$work/listed")" '
    function bare(d) { gsub(/\([^)]*\)|\[[^]]*\]|<[^>]*>| /, "", d); sub(/:.*/, "", d); return d }
    $1 == "installed" {
      installed[$2] = 1
      deps[$2] = deps[$2] ", " $6
      if ($3 == "yes" || $4 == "required") queue[++n] = $2
      k = split($5, provided, ",")
      for (i = 1; i <= k; i++) if (!(bare(provided[i]) in provider)) provider[bare(provided[i])] = $2
    }
    END {
      k = split(listed, l, " ")
      for (i = 1; i <= k; i++) queue[++n] = l[i]
      for (q = 1; q <= n; q++) {
        p = queue[q]
        if (p in closure) continue
        closure[p] = 1
        print p
        groups = split(deps[p], group, ",")
        for (g = 1; g <= groups; g++) {
          choices = split(group[g], choice, "|")
          for (c = 1; c <= choices; c++) {
            d = bare(choice[c])
            if (d == "") continue
            if (d in installed) { queue[++n] = d; break }
            if (d in provider) { queue[++n] = provider[d]; break }
          }
        }
      }
    }' | LC_ALL=C sort >"$work/closure"

cat "$work/owned" "$work/owned-aliases" | awk -F'\t' '
    NR == FNR { closure[$1] = 1; next }
    { ok = 0; k = split($2, owner, ", ")
      for (i = 1; i <= k; i++) { sub(/:.*/, "", owner[i]); if (owner[i] in closure) ok = 1 }
      if (!ok) print $2 "\t" $1 }' "$work/closure" - | LC_ALL=C sort -u >"$work/outside"
check "every package the build used comes with the README's list" test ! -s "$work/outside"
[ -s "$work/outside" ] && cut -f1 "$work/outside" | sort | uniq -c | head -20 &&
  head -20 "$work/outside" | sed 's/^/  /'
[ "$status" -eq 0 ] || tail -n 30 "$work/out"

finish
