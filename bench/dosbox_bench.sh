#!/usr/bin/env bash
# The fast link beside the classic one between talliver_pc and TALLIVER.COM in DOSBox, in one
# run: a file of random bytes (64 KiB, with a run of 300 bytes of 0xFF) from Linux to DOS and
# from DOS to Linux at 115200 bit/s, once over the link the two copies negotiate and once over
# the classic link (the fourth line of both TALLIVER.CFG files), with the settings docs/DOS.md
# recommends for DOSBox: `serial1=nullmodem port:PORT txdelay:0` with the line `dosbox:`, and
# DOSBox calling (`server:127.0.0.1 ... txdelay:0`) with `dosbox-listen:`; cycles=fixed 20000.
# The time runs from the Enter that starts the send until the received file is in place,
# negotiation included. Each rate is given in bytes/s, as a share of the raw 8N1 line (11,520
# bytes/s) and of the classic packet shape's limit (11,004 bytes/s), with the link that the
# receiver's table showed ("fast?" or "classic?" when it was not the one asked for) and the
# Linux side's retransmissions. Each session starts its own X server, DOSBox and free port.
# Not a test: nothing here passes or fails.
#
#   bench/dosbox_bench.sh [build-dir] [--size BYTES] [RUN ...]   (default build-bench-dosbox)
# A RUN is "KIND|NULLMODEM OPTIONS|CYCLES": the Linux line kind (tcp, dosbox, dosbox-listen),
# what follows DOSBox's port option, and DOSBox's cycles (default "fixed 20000"); the runs of
# the table in docs/DOS.md, for example, are "tcp|transparent:1", "dosbox|", "dosbox|txdelay:1"
# and "dosbox||auto".
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench-dosbox}")
shift || true
bash "$top/scripts/deps.sh"
. "$top/scripts/configure.sh"
talliver_configure "$build"
cmake --build "$build" -j 8 --target dosbox_rate >/dev/null
size=()
if [ "${1:-}" = --size ]; then
  size=(--size "$2")
  shift 2
fi
runs=("$@")
if [ ${#runs[@]} -eq 0 ]; then
  runs=("dosbox|txdelay:0" "dosbox-listen|txdelay:0")
fi
echo "about a minute per session, two sessions per run..." >&2
exec "$build/tests/dosbox/dosbox_rate" "${size[@]}" "${runs[@]}"
