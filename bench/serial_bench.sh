#!/usr/bin/env bash
# Builds and runs the serial benchmark: bash bench/serial_bench.sh [build-dir] [packets]
# Builds it in the given build directory (default build-bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
. "$top/bench/common.sh"
bench_build serial_bench
"$build/bench/serial_bench" "${2:-5000}"
