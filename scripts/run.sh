#!/usr/bin/env bash
# Builds talliver_pc and starts it in this terminal.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
. "$top/scripts/configure.sh"
talliver_configure "$top/build" -DTALLIVER_TESTS=OFF -DTALLIVER_WERROR=ON
cmake --build "$top/build" --target talliver_pc
exec "$top/build/talliver_pc" "$@"
