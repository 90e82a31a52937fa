#!/usr/bin/env bash
# Builds and runs the serial benchmark: bash bench/serial_bench.sh [build-dir] [packets]
# Uses the libraries of the given build directory (default build-bench), so it needs no change
# to the top-level build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DTALLIVER_TESTS=OFF >/dev/null
cmake --build "$build" --target pc_machine platform_host platform_bus platform_dos >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$top" "$top/bench/serial_bench.cpp" -o "$build/serial_bench" \
  -Wl,--start-group "$build"/libpc_machine.a "$build"/libplatform_host.a \
  "$build"/libplatform_bus.a "$build"/libplatform_dos.a -Wl,--end-group -lutil
"$build/serial_bench" "${2:-5000}"
