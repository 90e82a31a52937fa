#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/package.sh makes it from a fresh Release build;
# its dependencies are the run-time libraries dpkg-shlibdeps found; dpkg installs it into a scratch
# root (no container: --root with an empty database), the installed talliver_pc starts, and
# removing the package leaves nothing behind. Usage: package_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
# A tool this machine lacks: skipped (77), but a failure under CI, where scripts/deps.sh installs
# every tool the tests need.
cannot_run() { echo "$1 (bash scripts/deps.sh)"; [ -n "${CI:-}" ] && exit 1; exit 77; }
src=$1 scratch=$2
fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || cannot_run "$tool not found"
done
rm -rf "$scratch"
mkdir -p "$scratch"

# 1. The package, made by the README's command.
deb=$(JOBS=4 bash "$src/scripts/package.sh" "$scratch/build" 2>"$scratch/package.log" | tail -1) ||
  { cat "$scratch/package.log"; fail "scripts/package.sh failed"; }
[ -f "$deb" ] || fail "no package: $deb"
[[ ${deb##*/} == talliver_*.deb ]] || fail "package name ${deb##*/}"

# 2. Its fields: run-time libraries only, no build tool and no -dev package.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "libc6 missing from Depends"
[[ $depends != *-dev* && $depends != *cmake* && $depends != *clang* ]] || fail "build tools in Depends"
[ "$(dpkg-deb -f "$deb" Package)" = talliver ] || fail "package name field"

# 3. Installed into an empty root. The libraries it depends on are this system's, not the root's,
#    so dpkg is told not to look for them there.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg=(dpkg --root="$root" --force-not-root --log=/dev/null)
"${dpkg[@]}" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
for f in usr/bin/talliver_pc usr/bin/talliver_term usr/share/man/man1/talliver_pc.1 \
         usr/share/man/man1/talliver_term.1 usr/share/doc/talliver/README.md; do
  [ -f "$root/$f" ] || fail "$f not installed"
done
out=$("$root/usr/bin/talliver_pc" --version) || fail "installed talliver_pc --version failed"
[[ $out == "talliver_pc "* ]] || fail "talliver_pc --version printed: $out"
echo "$out"

# 4. Removed: nothing of it is left under usr/.
"${dpkg[@]}" -r talliver >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -r"; }
left=$(find "$root/usr" 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "package installs, starts and removes cleanly"
rm -rf "$scratch"
