#!/usr/bin/env bash
# File transfer throughput of talliver_pc, two copies in tmux sessions of 80x25 driven by their
# keys, side by side:
#   - a 4 MiB binary file over a virtual cable (cable:NAME, a name of its own), as fast as the
#     machine goes (target: at least 2 MiB/s), with the CPU each copy used; five runs, the median
#     and the range, since one run swings by a quarter with the scheduler;
#   - a 1 MiB binary file over a pair of pseudo-terminals joined by a relay paced at 115200 bits
#     per second (10 bits a byte: 11,520 bytes/s), as a share of what the protocol can carry at
#     that speed: 128 data bytes per 134 bytes on the line, 11,004 bytes/s (target: 0.97).
# The time runs from the Enter that starts the send until the received file is in place. Not a
# test: nothing here passes or fails.
#
#   bench/transfer_bench.sh [build-dir]        (default: build-bench; talliver_pc is built there)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"

bench_build talliver_pc
bin=$build/talliver_pc

bench_workdir xfer-bench
bench_relay_build

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; } # utime + stime, clock ticks


# run NAME SIZE WIRING_SENDER WIRING_RECEIVER TIMEOUT: prints "bytes seconds cpu_s cpu_r"
run() {
  local name=$1 size=$2 ws=$3 wr=$4 limit=$5
  local snd=$work/$name/snd rcv=$work/$name/rcv
  mkdir -p "$snd" "$rcv"
  for d in "$snd" "$rcv"; do printf '0\r\n8\r\n1\r\n' >"$d/TALLIVER.CFG"; done # COM1, 115200, binary
  head -c "$size" /dev/urandom >"$snd/BIG.BIN"
  local env="XDG_RUNTIME_DIR='$work/run'"
  T new-session -d -s "$name-r" -x 80 -y 25 -c "$rcv" "$env TALLIVER_COM1='$wr' exec '$bin'"
  T new-session -d -s "$name-s" -x 80 -y 25 -c "$snd" "$env TALLIVER_COM1='$ws' exec '$bin'"
  local pr ps
  pr=$(T display-message -p -t "$name-r" '#{pane_pid}')
  ps=$(T display-message -p -t "$name-s" '#{pane_pid}')
  wait_screen "$name-r" "Q -- Quit" 10
  wait_screen "$name-s" "Q -- Quit" 10
  ready_to_send "$name-r" "$name-s"

  local cs0 cr0 t0 t1
  cs0=$(ticks "$ps"); cr0=$(ticks "$pr"); t0=$(now)
  T send-keys -t "$name-s" Enter
  wait_arrival "$rcv/big.bin" "$limit" "$name-r" "$name-s"
  t1=$arrived
  local cs1 cr1
  cs1=$(ticks "$ps"); cr1=$(ticks "$pr")
  cmp -s "$snd/BIG.BIN" "$rcv/big.bin" || { echo "$name: the received file differs" >&2; exit 1; }
  # Both back to the menu, then "Q": each program ends the way a user ends it.
  T send-keys -t "$name-r" x
  wait_screen "$name-r" "Q -- Quit" 10
  wait_screen "$name-s" "Q -- Quit" 10
  T send-keys -t "$name-r" Q
  T send-keys -t "$name-s" Q
  for _ in $(seq 100); do
    kill -0 "$ps" 2>/dev/null || kill -0 "$pr" 2>/dev/null || break
    sleep 0.05
  done
  awk -v n="$size" -v a="$t0" -v b="$t1" -v s=$((cs1 - cs0)) -v r=$((cr1 - cr0)) \
    -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%d %.3f %.2f %.2f\n", n, b - a, s / hz, r / hz }'
}

echo "building and running (about two minutes)..." >&2
cables=()
for i in 1 2 3 4 5; do
  cables+=("$(run "cable$i" $((4 << 20)) "cable:xferbench-$$-$i" "cable:xferbench-$$-$i" 60)")
done
# The median run by time; the range of the five rates beside it.
cable=$(printf '%s\n' "${cables[@]}" | sort -k2,2n | sed -n 3p)
cable_range=$(printf '%s\n' "${cables[@]}" | sort -k2,2n |
  awk 'NR == 1 { hi = $1 / $2 } END { printf "%.2f-%.2f", $1 / $2 / 1048576, hi / 1048576 }')

"$relay" 115200 >"$work/relay.out" 2>"$work/relay.err" &
relay_pid=$!
for _ in $(seq 100); do [ "$(wc -l <"$work/relay.out")" -ge 2 ] && break; sleep 0.05; done
pty_s=$(sed -n 1p "$work/relay.out"); pty_r=$(sed -n 2p "$work/relay.out")
[ -n "$pty_s" ] && [ -n "$pty_r" ] || { echo "the relay did not start" >&2; exit 1; }
paced=$(run pty $((1 << 20)) "$pty_s" "$pty_r" 240)

awk -v c="$cable" -v p="$paced" -v range="$cable_range" 'BEGIN {
  split(c, C, " "); split(p, P, " ")
  crate = C[1] / C[2]; prate = P[1] / P[2]; ceiling = 11520 * 128 / 134
  printf "%-26s %-24s %-24s\n", "", "cable:NAME", "pty pair, 115200 bit/s"
  printf "%-26s %-24s %-24s\n", "file", sprintf("%.0f MiB binary", C[1] / 1048576),
         sprintf("%.0f MiB binary", P[1] / 1048576)
  printf "%-26s %-24s %-24s\n", "time", sprintf("%.3f s", C[2]), sprintf("%.3f s", P[2])
  printf "%-26s %-24s %-24s\n", "throughput", sprintf("%.0f bytes/s", crate),
         sprintf("%.0f bytes/s", prate)
  printf "%-26s %-24s %-24s\n", "", sprintf("%.2f MiB/s (target 2)", crate / 1048576),
         sprintf("%.4f of %.0f (target 0.97)", prate / ceiling, ceiling)
  printf "%-26s %-24s %-24s\n", "", sprintf("(5 runs: %s MiB/s)", range), ""
  printf "%-26s %-24s %-24s\n", "CPU sender",
         sprintf("%.2f s = %.0f%% of a core", C[3], 100 * C[3] / C[2]),
         sprintf("%.2f s = %.1f%% of a core", P[3], 100 * P[3] / P[2])
  printf "%-26s %-24s %-24s\n", "CPU receiver",
         sprintf("%.2f s = %.0f%% of a core", C[4], 100 * C[4] / C[2]),
         sprintf("%.2f s = %.1f%% of a core", P[4], 100 * P[4] / P[2])
}'
