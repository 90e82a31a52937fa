#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/package.sh makes it from a fresh Release build;
# its dependencies are the run-time libraries dpkg-shlibdeps found; it carries a machine-readable
# copyright file and a changelog whose version is the package's; lintian finds no error in it
# (its warnings are printed); dpkg installs it into a scratch root (no container: --root with an
# empty database), the installed talliver_pc starts, and removing the package leaves nothing
# behind. Usage: package_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/../support/cannot_run.sh"
src=$1 scratch=$2
fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file gzip lintian; do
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

# 3. The copyright file in Debian's machine-readable form, and the changelog: compressed with
#    gzip -9n (no name, no time stamp), its latest entry the package's version.
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
doc=$unpacked/usr/share/doc/talliver
[ -f "$doc/copyright" ] || fail "no usr/share/doc/talliver/copyright"
head -1 "$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -q '^Files: \*$' "$doc/copyright" || fail "copyright has no Files: * paragraph"
[ -f "$doc/changelog.Debian.gz" ] || fail "no usr/share/doc/talliver/changelog.Debian.gz"
gzip -t "$doc/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip"
[ "$(od -An -tx1 -j3 -N5 "$doc/changelog.Debian.gz" | tr -d ' ')" = 0000000000 ] ||
  fail "changelog.Debian.gz holds a name or a time stamp (gzip -n)"
gzip -dc "$doc/changelog.Debian.gz" >"$scratch/changelog"
version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "changelog's version $version is not the package's $(dpkg-deb -f "$deb" Version)"

# 4. lintian: no error (E:; with --fail-on error it then exits non-zero, as it does when it
#    cannot check). Its warnings are printed and do not fail the test.
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[ "$status" -eq 0 ] && ! grep -q '^E: ' "$scratch/lintian.log" ||
  fail "lintian reports errors (status $status)"
echo "lintian: no errors"

# 5. Installed into an empty root. The libraries it depends on are this system's, not the root's,
#    so dpkg is told not to look for them there.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg=(dpkg --root="$root" --force-not-root --log=/dev/null)
"${dpkg[@]}" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
for f in usr/bin/talliver_pc usr/bin/talliver_term usr/share/man/man1/talliver_pc.1.gz \
         usr/share/man/man1/talliver_term.1.gz usr/share/doc/talliver/README.md \
         usr/share/doc/talliver/copyright usr/share/doc/talliver/changelog.Debian.gz; do
  [ -f "$root/$f" ] || fail "$f not installed"
done
out=$("$root/usr/bin/talliver_pc" --version) || fail "installed talliver_pc --version failed"
[[ $out == "talliver_pc "* ]] || fail "talliver_pc --version printed: $out"
echo "$out"

# 6. Removed: nothing of it is left under usr/.
"${dpkg[@]}" -r talliver >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -r"; }
left=$(find "$root/usr" 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "package installs, starts and removes cleanly"
rm -rf "$scratch"
