#!/usr/bin/env bash
# Rate of a 64 KiB binary file each way between talliver_pc and TALLIVER.COM in DOSBox at
# 115200 bit/s, with DOSBox's null-modem settings at their defaults and with the recommended
# ones (docs/DOS.md has the figures). Each run starts its own X server, DOSBox and free port.
# Not a test: nothing here passes or fails.
#
#   bench/dosbox_bench.sh [build-dir] [RUN ...]   (default build-bench-dosbox)
# A RUN is "KIND|NULLMODEM OPTIONS|CYCLES": the Linux line kind (tcp, dosbox, dosbox-listen),
# what follows DOSBox's port option, and DOSBox's cycles (default "fixed 20000").
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench-dosbox}")
shift || true
bash "$top/scripts/deps.sh"
. "$top/scripts/configure.sh"
talliver_configure "$build"
cmake --build "$build" -j 8 --target dosbox_rate >/dev/null
runs=("$@")
if [ ${#runs[@]} -eq 0 ]; then
  runs=("tcp|transparent:1" "dosbox|" "dosbox|txdelay:1" "dosbox|rxdelay:100 txdelay:1"
        "dosbox||auto" "dosbox|txdelay:1|auto")
fi
echo "about a minute per run..." >&2
exec "$build/tests/dosbox/dosbox_rate" "${runs[@]}"
