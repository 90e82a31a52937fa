#!/usr/bin/env bash
# `talliver_pc send` to `talliver_pc receive` against two full-screen copies (S and R, driven by
# their keys in tmux sessions of 80x25), one file over a pair of pseudo-terminals joined by the
# transfer benchmark's relay paced at 115200 bits per second. Prints the rate of each (target:
# send to receive within 1% of the full-screen copies) and the CPU each process used while the
# file travelled. The time runs from the start of the send (the Enter of S, or starting `send`)
# until the received file is in place. Not a test: nothing here passes or fails.
#
#   bench/scripted_bench.sh [build-dir] [bytes]   (default: build-bench, 524288)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"
size=${2:-524288}

bench_build talliver_pc
bin=$build/talliver_pc

bench_workdir scripted-bench
bench_relay_build
export XDG_RUNTIME_DIR=$work/run

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; } # utime + stime, clock ticks
hz=$(getconf CLK_TCK)


dirs() { # name: fresh directories with the file and TALLIVER.CFG (COM1, 115200, binary)
  snd=$work/$1/snd rcv=$work/$1/rcv
  mkdir -p "$snd" "$rcv"
  for d in "$snd" "$rcv"; do printf '0\r\n8\r\n1\r\n' >"$d/TALLIVER.CFG"; done
  cp "$work/BIG.BIN" "$snd/BIG.BIN"
}

# Prints "seconds cpu_sender cpu_receiver".
full_screen() {
  dirs full
  start_relay 115200
  T new-session -d -s r -x 80 -y 25 -c "$rcv" "TALLIVER_COM1='$pty_r' exec '$bin'"
  T new-session -d -s s -x 80 -y 25 -c "$snd" "TALLIVER_COM1='$pty_s' exec '$bin'"
  local pr ps cs0 cr0 t0 t1
  pr=$(T display-message -p -t r '#{pane_pid}'); ps=$(T display-message -p -t s '#{pane_pid}')
  wait_screen r "Q -- Quit" 10; wait_screen s "Q -- Quit" 10
  T send-keys -t r R; wait_screen r "Waiting for File..." 10
  T send-keys -t s S; wait_screen s "Enter name of file(s) to SEND:" 10
  T send-keys -t s -l BIG.BIN; wait_screen s "BIG.BIN" 10
  cs0=$(ticks "$ps"); cr0=$(ticks "$pr"); t0=$(now)
  T send-keys -t s Enter
  wait_arrival "$rcv/big.bin" 600 r s
  t1=$arrived
  local cs1 cr1
  cs1=$(ticks "$ps"); cr1=$(ticks "$pr")
  cmp -s "$snd/BIG.BIN" "$rcv/big.bin" || { echo "full screen: the file differs" >&2; exit 1; }
  T kill-server
  stop_relay
  awk -v a="$t0" -v b="$t1" -v s=$((cs1 - cs0)) -v r=$((cr1 - cr0)) -v hz="$hz" \
    'BEGIN { printf "%.3f %.2f %.2f\n", b - a, s / hz, r / hz }'
}

scripted() {
  dirs scripted
  start_relay 115200
  (cd "$rcv" && exec "$bin" receive --quiet --line "$pty_r" --idle 3) &
  local pr=$! cr0 cr1 t0 t1
  sleep 1
  cr0=$(ticks "$pr"); t0=$(now)
  (cd "$snd" && "$bin" send --quiet --line "$pty_s" --speed 115200 --mode binary BIG.BIN \
     && times >"$work/send.times") &
  local ps=$!
  wait_arrival "$rcv/big.bin" 600
  t1=$arrived
  cr1=$(ticks "$pr" 2>/dev/null || echo "$cr0")
  wait "$ps"; wait "$pr" || true
  cmp -s "$snd/BIG.BIN" "$rcv/big.bin" || { echo "scripted: the file differs" >&2; exit 1; }
  stop_relay
  local cs
  cs=$(children_cpu "$work/send.times") # the sender's whole life
  awk -v a="$t0" -v b="$t1" -v s="$cs" -v r=$((cr1 - cr0)) -v hz="$hz" \
    'BEGIN { printf "%.3f %.2f %.2f\n", b - a, s, r / hz }'
}

head -c "$size" /dev/urandom >"$work/BIG.BIN"
echo "running (about $((size / 11000 * 2 / 60 + 1)) minutes)..." >&2
f=$(full_screen)
s=$(scripted)
awk -v f="$f" -v s="$s" -v n="$size" 'BEGIN {
  split(f, F, " "); split(s, S, " ")
  ceiling = 11520 * 128 / 134
  printf "%-16s %-26s %-26s\n", "", "two full-screen copies", "send -> receive"
  printf "%-16s %-26s %-26s\n", "file", n " bytes", n " bytes"
  printf "%-16s %-26s %-26s\n", "time", sprintf("%.3f s", F[1]), sprintf("%.3f s", S[1])
  printf "%-16s %-26s %-26s\n", "throughput", sprintf("%.0f bytes/s (%.4f)", n / F[1], n / F[1] / ceiling),
         sprintf("%.0f bytes/s (%.4f)", n / S[1], n / S[1] / ceiling)
  printf "%-16s %-26s %-26s\n", "CPU sender", sprintf("%.2f s = %.1f%%", F[2], 100 * F[2] / F[1]),
         sprintf("%.2f s = %.1f%%", S[2], 100 * S[2] / S[1])
  printf "%-16s %-26s %-26s\n", "CPU receiver", sprintf("%.2f s = %.1f%%", F[3], 100 * F[3] / F[1]),
         sprintf("%.2f s = %.1f%%", S[3], 100 * S[3] / S[1])
  printf "scripted rate / full-screen rate: %.4f (target: within 0.01 of 1)\n", F[1] / S[1]
}'
