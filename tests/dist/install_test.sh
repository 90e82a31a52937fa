#!/usr/bin/env bash
# `cmake --install` of this build, once to a prefix and once with DESTDIR under the default
# prefix: the tree holds exactly the programs, the DOS program, the manual pages (compressed),
# the documentation, the copyright and the changelog, and the installed programs start.
# Usage: install_test.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*"; exit 1; }

expected() { # the files of an install under prefix $1, sorted
  local p=$1
  printf '%s\n' "$p/bin/talliver_pc" "$p/bin/talliver_term" \
    "$p/share/man/man1/talliver_pc.1.gz" "$p/share/man/man1/talliver_term.1.gz" \
    "$p/share/doc/talliver/README.md" "$p/share/doc/talliver/copyright" \
    "$p/share/doc/talliver/changelog.Debian.gz"
  (cd "$docs" && find . -type f) | sed "s|^\.|$p/share/doc/talliver/docs|"
  [ -f "$build/dos/TALLIVER.COM" ] && echo "$p/share/talliver/TALLIVER.COM"
  return 0
}

check_tree() { # $1: the root that was installed into; $2: the prefix inside it
  local root=$1 prefix=$2
  diff <(expected "$prefix" | sort) <(cd "$root" && find . -type f -o -type l | sed 's|^\.||' | sort) ||
    fail "installed tree under $root differs (< expected, > found)"
  for t in talliver_pc talliver_term; do
    [ -x "$root$prefix/bin/$t" ] || fail "$t is not executable"
    out=$("$root$prefix/bin/$t" --version) || fail "$t --version failed"
    [[ $out == "$t "* ]] || fail "$t --version printed: $out"
  done
  cmp -s "$root$prefix/share/doc/talliver/README.md" "$src/README.md" || fail "README differs"
  for page in talliver_pc.1 talliver_term.1; do
    gzip -dc "$root$prefix/share/man/man1/$page.gz" | cmp -s - "$src/man/$page" ||
      fail "$page.gz is not man/$page"
  done
}

src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
docs=$src/docs

# 1. An explicit prefix.
cmake --install "$build" --prefix "$scratch/prefix/opt/talliver" >/dev/null
check_tree "$scratch/prefix" /opt/talliver

# 2. DESTDIR under the prefix the build was configured with.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$scratch/dest" cmake --install "$build" >/dev/null
check_tree "$scratch/dest" "$prefix"

echo "installed trees as expected"
rm -rf "$scratch"
