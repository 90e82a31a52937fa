#!/usr/bin/env bash
# A build on a machine without libfuse3 (pkg-config not found stands in for it): the configure
# step says that mount is left out, both editions build, and their `mount` says what the build
# lacks with status 2. Usage: without_fuse_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
src=$1 scratch=$2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
cmake -S "$src" -B "$scratch" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DTALLIVER_DOS=OFF \
  -DTALLIVER_TESTS=OFF -DTALLIVER_WERROR=ON >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; fail "configure failed"; }
grep -q 'mount: left out, libfuse3 not found' "$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "the configure step did not say that mount is left out"; }
cmake --build "$scratch" -j 4 --target talliver_pc talliver_term >"$scratch/build.log" 2>&1 ||
  { tail -50 "$scratch/build.log"; fail "build failed"; }
for t in talliver_pc talliver_term; do
  status=0
  out=$("$scratch/$t" mount "$scratch" 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "$t mount exited with $status"
  [[ $out == *"without libfuse3"* ]] || fail "$t mount printed: $out"
done
echo "without libfuse3: mount left out, the editions built"
