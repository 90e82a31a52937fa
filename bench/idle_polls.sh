#!/usr/bin/env bash
# Builds bench/idle_polls.cpp in a build directory and runs it.
#   bench/idle_polls.sh [build-dir]   (default: build-bench)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"
bench_build idle_polls
"$build/bench/idle_polls"
