#!/usr/bin/env bash
# CPU use of both editions, in tmux sessions of 80x25 driven by their keys:
#   1. waiting: each edition at its menu, in R and in T, alone, on a pty nobody opens, and on a
#      cable with the other edition at its menu or in R; CPU time over a few seconds as a share
#      of one core (target: under 1% everywhere);
#   2. paced transfers over a pair of pseudo-terminals joined by a relay paced at the line's
#      speed: talliver_pc to talliver_pc, 1 MiB at 115200 and 128 KiB at 9600, and between the
#      editions 128 KiB each way at 38400; CPU of each side per MiB (targets 1 MiB at 115200:
#      receiver < 1.0 s, sender < 0.5 s; at 9600 and between the editions: < 0.5 s per 128 KiB,
#      i.e. < 4 s per MiB), and the rate beside the line's limit, which trivial programs
#      measure over the same relay in the same run. A packet carries 128 data bytes in 134 bytes
#      on the line, so the rate is given twice: as a share of what head writing to head reading
#      gets, scaled by 128/134 (the shape's limit if turning the line round cost nothing;
#      target 0.99), and as a share of what two trivial programs speaking the packet shape get
#      (bench/shape_pair.cpp: blocking reads, one turn of the line each way per packet). Their
#      own CPU per MiB is printed too: the host's state in that run, which moves every figure.
# Not a test: nothing here passes or fails.
#
#   bench/cpu_bench.sh [build-dir] [idle-seconds] [PART]   (default: build-bench, 3 s, all;
#                                                          PART idle: the first table alone;
#                                                          fast, slow or editions: those
#                                                          transfers alone)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"
secs=${2:-3}
part=${3:-all}

bench_build talliver_pc talliver_term
declare -A bin=([pc]=$build/talliver_pc [term]=$build/talliver_term)

bench_workdir cpu-bench
bench_relay_build
bench_build shape_pair
shape_pair=$build/bench/shape_pair

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; } # time on a CPU, nanoseconds
declare -A pid


# The speed settings of each edition's configuration file.
declare -A speed_index=([pc-9600]=3 [pc-38400]=6 [pc-115200]=8 [term-9600]=3 [term-38400]=5)

# start SESSION EDITION WIRING SPEED: a copy in a directory of its own, at its menu.
start() {
  local dir=$work/dirs/$1
  mkdir -p "$dir"
  printf '0\r\n%s\r\n1\r\n' "${speed_index[$2-$4]}" >"$dir/TALLIVER.CFG" # COM1, binary
  T new-session -d -s "$1" -x 80 -y 25 -c "$dir" \
    "XDG_RUNTIME_DIR='$work/run' TALLIVER_COM1='$3' exec '${bin[$2]}'"
  pid[$1]=$(T display-message -p -t "$1" '#{pane_pid}')
  wait_screen "$1" "Q -- Quit" 10
}

quit() { # back to the menu and Q, for each session named
  local s
  for s in "$@"; do T send-keys -t "$s" Escape; sleep 0.3; T send-keys -t "$s" x; done
  for s in "$@"; do wait_screen "$s" "Q -- Quit" 10; T send-keys -t "$s" Q; done
  for s in "$@"; do
    for _ in $(seq 100); do kill -0 "${pid[$s]}" 2>/dev/null || break; sleep 0.05; done
  done
}

# cpu SESSION...: the share of a core each used over the same $secs seconds, "0.12% 0.05%".
cpu() {
  local s a=() b=() t0 t1 i=0 out=""
  for s in "$@"; do a+=("$(cpu_ns "${pid[$s]}")"); done
  t0=$(now); sleep "$secs"; t1=$(now)
  for s in "$@"; do b+=("$(cpu_ns "${pid[$s]}")"); done
  for s in "$@"; do
    out+=$(awk -v d=$((b[i] - a[i])) -v a="$t0" -v b="$t1" \
      'BEGIN { printf "%.2f%% ", 100 * d / 1e9 / (b - a) }')
    i=$((i + 1))
  done
  echo "${out% }"
}

row() { printf '  %-58s %s\n' "$1" "$2"; }

echo "building and running (about eight minutes)..." >&2
if [ "$part" = all ] || [ "$part" = idle ]; then
  echo "1. Waiting: CPU over ${secs} s, share of one core (target < 1%)"
  for e in pc term; do
    start "$e-alone" "$e" "cable:alone-$e-$$" 9600
    row "$e at the menu, no peer" "$(cpu "$e-alone")"
    T send-keys -t "$e-alone" R; wait_screen "$e-alone" "Waiting for File..." 10
    row "$e in R, no peer" "$(cpu "$e-alone")"
    T send-keys -t "$e-alone" x; wait_screen "$e-alone" "Q -- Quit" 10
    T send-keys -t "$e-alone" T; wait_screen "$e-alone" "Testing Port:" 10
    row "$e in T, no peer" "$(cpu "$e-alone")"
    quit "$e-alone"
    start "$e-pty" "$e" "pty:$work/pty-$e" 9600
    T send-keys -t "$e-pty" R; wait_screen "$e-pty" "Waiting for File..." 10
    row "$e in R on a pty nobody opened" "$(cpu "$e-pty")"
    quit "$e-pty"
  done
  cable="cable:both-$$"
  start pc pc "$cable" 9600
  start term term "$cable" 9600
  row "pc and term at their menus on one cable" "$(cpu pc term)"
  T send-keys -t pc R; wait_screen pc "Waiting for File..." 10
  row "pc in R, term at its menu (term, pc)" "$(cpu term pc)"
  T send-keys -t pc x; wait_screen pc "Q -- Quit" 10
  row "both at their menus after R (term, pc)" "$(cpu term pc)"
  T send-keys -t term R; wait_screen term "Waiting for File..." 10
  row "term in R, pc at its menu (pc, term)" "$(cpu pc term)"
  T send-keys -t term x; wait_screen term "Q -- Quit" 10
  row "both at their menus after R (pc, term)" "$(cpu pc term)"
  quit pc term
fi

# transfer NAME SENDER_EDITION RECEIVER_EDITION SIZE BPS: over a relay of its own, both sides
# set to its speed;
# prints "bytes seconds cpu_sender cpu_receiver probe_bytes_per_s pair_bytes_per_s
# pair_cpu_sender_per_mib pair_cpu_receiver_per_mib".
transfer() {
  local name=$1 es=$2 er=$3 size=$4 bps=$5
  start_relay "$bps"
  # The line's limit: what a plain writer gets through to a plain reader, 5 s worth.
  local probe=$((bps / 2)) p0 p1
  p0=$(now)
  head -c "$probe" <"$pty_r" >/dev/null &
  local reader=$!
  sleep 0.2
  head -c "$probe" /dev/zero >"$pty_s"
  wait "$reader"
  p1=$(now)
  local limit
  limit=$(awk -v n="$probe" -v a="$p0" -v b="$p1" 'BEGIN { printf "%.1f", n / (b - a - 0.2) }')
  # The packet shape's limit: two trivial programs speaking it (bench/shape_pair.cpp), 5 s worth.
  # Their CPU per MiB is the host's state in this run: a wake and a system call cost more on a
  # busy host, for every program alike.
  local packets=$((bps / 10 / 134 * 5)) pair_s pair_cpu_r
  "$shape_pair" recv "$pty_r" "$packets" >"$work/pair_recv.out" &
  reader=$!
  sleep 0.2
  pair_s=$("$shape_pair" send "$pty_s" "$packets")
  wait "$reader"
  pair_cpu_r=$(cat "$work/pair_recv.out")
  local pair pair_cpu
  pair=$(awk -v n="$packets" -v t="${pair_s% *}" 'BEGIN { printf "%.1f", n * 128 / t }')
  pair_cpu=$(awk -v n="$packets" -v s="${pair_s#* }" -v r="$pair_cpu_r" \
    'BEGIN { printf "%.3f %.3f", s / (n * 128 / 1048576), r / (n * 128 / 1048576) }')

  start "$name-r" "$er" "$pty_r" "$bps"
  start "$name-s" "$es" "$pty_s" "$bps"
  local snd=$work/dirs/$name-s rcv=$work/dirs/$name-r
  head -c "$size" /dev/urandom >"$snd/BIG.BIN"
  ready_to_send "$name-r" "$name-s"
  local ps=${pid[$name-s]} pr=${pid[$name-r]} cs0 cr0 t0 t1 cs1 cr1
  cs0=$(cpu_ns "$ps"); cr0=$(cpu_ns "$pr"); t0=$(now)
  T send-keys -t "$name-s" Enter
  wait_arrival "$rcv/big.bin" 600 "$name-r" "$name-s"
  t1=$arrived
  cs1=$(cpu_ns "$ps"); cr1=$(cpu_ns "$pr")
  cmp -s "$snd/BIG.BIN" "$rcv/big.bin" || { echo "$name: the received file differs" >&2; exit 1; }
  T send-keys -t "$name-r" x
  quit "$name-r" "$name-s"
  stop_relay
  awk -v n="$size" -v a="$t0" -v b="$t1" -v s=$((cs1 - cs0)) -v r=$((cr1 - cr0)) \
    -v l="$limit" -v p="$pair" -v c="$pair_cpu" \
    'BEGIN { printf "%d %.3f %.2f %.2f %s %s %s\n", n, b - a, s / 1e9, r / 1e9, l, p, c }'
}

report() { # LABEL RESULT
  awk -v label="$1" -v r="$2" 'BEGIN {
    split(r, R, " "); mib = R[1] / 1048576; shape = R[5] * 128 / 134
    printf "  %-30s %7.1f s  %7.0f B/s  line %7.0f B/s  rate %.4f of the shape'"'"'s limit\n",
           label, R[2], R[1] / R[2], R[5], R[1] / R[2] / shape
    printf "  %-30s two trivial programs in the packet shape: %7.0f B/s; rate %.4f of theirs\n",
           "", R[6], R[1] / R[2] / R[6]
    printf "  %-30s CPU sender %.2f s (%.2f s/MiB), receiver %.2f s (%.2f s/MiB)\n", "",
           R[3], R[3] / mib, R[4], R[4] / mib
    printf "  %-30s the trivial programs'"'"' CPU: sender %.2f s/MiB, receiver %.2f s/MiB\n", "",
           R[7], R[8] }'
}

[ "$part" = idle ] && exit 0
echo "2. Paced transfers"
want() { [ "$part" = all ] || [ "$part" = "$1" ]; }
want fast && report "pc -> pc, 1 MiB at 115200" "$(transfer fast pc pc $((1 << 20)) 115200)"
want slow && report "pc -> pc, 128 KiB at 9600" "$(transfer slow pc pc $((128 << 10)) 9600)"
want editions && report "term -> pc, 128 KiB at 38400" "$(transfer tp term pc $((128 << 10)) 38400)"
want editions && report "pc -> term, 128 KiB at 38400" "$(transfer pt pc term $((128 << 10)) 38400)"
exit 0
