#!/usr/bin/env bash
# The configure step as the scripts and a newcomer meet it:
#   1. scripts/configure.sh keeps the generator of an existing build directory, so a directory
#      made with Unix Makefiles still configures (scripts/run.sh and bench/ use it);
#   2. a missing test dependency stops the configure step, naming its Debian package.
# Usage: configure_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
src=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
fast=(-DTALLIVER_DOS=OFF)

# 1. A Makefiles directory, configured again through the scripts' helper.
cmake -S "$src" -B "$scratch/make" -G "Unix Makefiles" -DTALLIVER_TESTS=OFF "${fast[@]}" \
  >"$scratch/make.log" 2>&1 || { cat "$scratch/make.log"; exit 1; }
. "$src/scripts/configure.sh"
talliver_configure "$scratch/make" -DTALLIVER_TESTS=OFF "${fast[@]}" ||
  { echo "talliver_configure failed on a Unix Makefiles build directory"; exit 1; }
grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' "$scratch/make/CMakeCache.txt" ||
  { echo "the build directory's generator changed"; exit 1; }

# 2. Each test dependency missing in turn: configure fails and names the package.
missing() { # NAME PACKAGE CMAKE-OPTION...
  local name=$1 package=$2 out
  shift 2
  if out=$(cmake -S "$src" -B "$scratch/$name" "${fast[@]}" "$@" 2>&1); then
    echo "configure without $name succeeded"; exit 1
  fi
  grep -q "$package" <<<"$out" || { echo "without $name, configure did not name $package:"; \
    echo "$out"; exit 1; }
}
missing gtest libgtest-dev -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
missing vterm libvterm-dev -DVTERM_LIBRARY="$scratch/nowhere/libvterm.so"
echo "configure: generator kept, missing dependencies named"
