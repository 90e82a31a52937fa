#!/usr/bin/env bash
# Builds the receiver's fuzzer with clang in its own build directory and runs it briefly on the
# committed corpus. Usage: run_fuzz.sh SOURCE_DIR BUILD_DIR [RUNS]
set -euo pipefail
src=$1
build=$2
runs=${3:-50000}
source "${BASH_SOURCE[0]%/*}/../support/cannot_run.sh"
command -v clang++ >/dev/null || cannot_run "clang++ not found: the fuzzer is not built"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src/tests/fuzz/project" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target receive_fuzz
# New inputs go to a scratch directory; the committed corpus is only read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
"$build/receive_fuzz" -runs="$runs" -max_total_time=60 -rss_limit_mb=1024 \
  -artifact_prefix="$build/artifacts/" "$scratch" "$src/tests/fuzz/corpus"
