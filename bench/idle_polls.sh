#!/usr/bin/env bash
# Builds bench/idle_polls.cpp against a build's platform_host library and runs it.
#   bench/idle_polls.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target platform_host_lib >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
c++ -O2 -std=c++20 -I"$here" "$here/bench/idle_polls.cpp" "$build/libplatform_host_lib.a" -lutil \
  -o "$out"
"$out"
