#!/usr/bin/env bash
# `remote` against `serve` over a pair of pseudo-terminals joined by the relay paced at 115200
# bit/s (bench/xfer_relay.cpp): `ls` of a directory of 100 files, and `get` of a 64 KiB file
# (random bytes), each run three times. The time runs from starting `remote` to its exit: the
# machine's start, the session's negotiation, the request and the goodbye all count, as a
# script that runs the command sees it. For the get, the rate is given as a share of the raw
# 8N1 line (bits per second / 10 bytes/s), once for the whole command and once for the file
# alone (the command's time less that of an `ls` of an empty directory, its fixed cost).
# Not a test: nothing here passes or fails.
#
#   bench/serve_bench.sh [build-dir]   (default: build-bench)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"
bps=115200

bench_build talliver_pc
pc=$build/talliver_pc
bench_workdir serve-bench
bench_relay_build
export XDG_RUNTIME_DIR=$work/run

srv=$work/srv
mkdir -p "$srv/many" "$srv/empty" "$work/got"
for i in $(seq 0 99); do head -c $((i * 37 + 1)) /dev/urandom >"$srv/many/$(printf F%03d.DAT "$i")"; done
head -c 65536 /dev/urandom >"$srv/BIG.BIN"

start_relay "$bps"
"$pc" serve --quiet --line "$pty_r" --speed "$bps" "$srv" 2>"$work/serve.err" &
server=$!
trap 'kill $server 2>/dev/null || true; bench_cleanup' EXIT
sleep 1

# run ARGS...: the seconds `remote ARGS` took; its output in $work/out.
run() {
  local t0 t1
  t0=$(now)
  (cd "$work/got" && "$pc" remote --line "$pty_s" --speed "$bps" "$@" >"$work/out")
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

fixed=() lists=() gets=()
for _ in 1 2 3; do
  fixed+=("$(run ls empty)")
  lists+=("$(run ls many)")
  [ "$(wc -l <"$work/out")" -eq 100 ] || { echo "ls: not 100 lines" >&2; exit 1; }
  rm -f "$work/got/big.bin"
  gets+=("$(run get BIG.BIN)")
  cmp -s "$srv/BIG.BIN" "$work/got/big.bin" || { echo "get: the file differs" >&2; exit 1; }
done

median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
f=$(median "${fixed[@]}") l=$(median "${lists[@]}") g=$(median "${gets[@]}")
awk -v f="$f" -v l="$l" -v g="$g" -v bps="$bps" 'BEGIN {
  raw = bps / 10
  printf "remote against serve (talliver_pc, Linux) at %d bit/s, median of 3:\n", bps
  printf "  ls of an empty directory (the fixed cost):  %6.3f s\n", f
  printf "  ls of 100 files:                             %6.3f s\n", l
  printf "  get of 64 KiB:                               %6.3f s, %5.0f bytes/s = %.3f of the line\n",
    g, 65536 / g, 65536 / g / raw
  if (g > f) printf "  the file alone (get less the fixed cost):   %6.3f s, %5.0f bytes/s = %.3f of the line\n",
    g - f, 65536 / (g - f), 65536 / (g - f) / raw
}'
