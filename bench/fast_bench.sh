#!/usr/bin/env bash
# The fast link beside the classic one, in one run: `send` to `receive` (scripted, one file of
# random bytes) over a pair of pseudo-terminals joined by the relay paced at the line's speed
# (bench/xfer_relay.cpp), each case twice: as the two copies negotiate it, and with --classic on
# both sides (skipped, and said so, while the program does not take the option). The cases:
#   1. talliver_pc to talliver_pc, the file at 115200 bit/s;
#   2. the same with 2 ms of latency each way;
#   3. talliver_pc to talliver_term at 38400, a quarter of the file;
#   4. case 1 with 1e-4 bit flips and 1e-4 lost bytes each way (fixed seed).
# The time runs from starting `send` (the receiver already waits) until the received file is in
# place, start-up and negotiation included. The rate is given as a share of the raw 8N1 line
# (bits per second / 10 bytes/s) and of the classic packet shape's limit (128/134 of it); the
# targets, for the fast link, are shares of the raw line: 0.985, 0.95 with latency, 0.975 pc to
# term, 0.85 with faults. CPU per MiB of each side (target: at most 0.1 s): the sender's whole
# life, the receiver's from the start of `send` until the file is in place.
# Not a test: nothing here passes or fails.
#
#   bench/fast_bench.sh [build-dir] [bytes]   (default: build-bench, 524288)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"
size=${2:-524288}

bench_build talliver_pc talliver_term
declare -A bin=([pc]=$build/talliver_pc [term]=$build/talliver_term)

bench_workdir fast-bench
bench_relay_build
export XDG_RUNTIME_DIR=$work/run

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; } # time on a CPU, nanoseconds

# Whether the edition's `send` and `receive` take --classic.
takes_classic() {
  "${bin[$1]}" send --help 2>/dev/null | grep -q -- --classic &&
    "${bin[$1]}" receive --help 2>/dev/null | grep -q -- --classic
}

# transfer NAME SENDER RECEIVER BYTES BPS LINK [RELAY OPTION...]: one file, LINK "default" or
# "classic"; prints "seconds cpu_sender cpu_receiver" and, with faults, the relay's count of
# them on a second line.
transfer() {
  local name=$1 es=$2 er=$3 bytes=$4 bps=$5 link=$6
  shift 6
  local opts=()
  [ "$link" = classic ] && opts=(--classic)
  local snd=$work/$name-$link/snd rcv=$work/$name-$link/rcv
  rm -rf "$work/$name-$link"
  mkdir -p "$snd" "$rcv"
  head -c "$bytes" "$work/BIG.BIN" >"$snd/BIG.BIN"
  start_relay "$@" "$bps"
  (cd "$rcv" && exec "${bin[$er]}" receive --quiet --line "$pty_r" --speed "$bps" \
     --idle 3 "${opts[@]}") &
  local pr=$! cr0 cr1 t0 t1
  sleep 1
  cr0=$(cpu_ns "$pr"); t0=$(now)
  (cd "$snd" && "${bin[$es]}" send --quiet --line "$pty_s" --speed "$bps" --mode binary \
     "${opts[@]}" BIG.BIN && times >"$work/send.times") &
  local ps=$!
  # Until the file is in place, or both programs have ended without it (then at once).
  local give_up=$((SECONDS + 900))
  until [ -e "$rcv/big.bin" ] || [ $SECONDS -ge $give_up ]; do
    if ! kill -0 "$pr" 2>/dev/null && ! kill -0 "$ps" 2>/dev/null; then
      echo "$name ($link): both sides ended and the file did not arrive" >&2
      exit 1
    fi
    nap 0.1
  done
  [ -e "$rcv/big.bin" ] || { echo "$name ($link): the file did not arrive in 900 s" >&2; exit 1; }
  t1=$(stat -c %.9Z "$rcv/big.bin") # put in place by the rename: a seldom look costs nothing
  cr1=$(cpu_ns "$pr" 2>/dev/null || echo "$cr0")
  wait "$ps" || { echo "$name ($link): send failed" >&2; exit 1; }
  wait "$pr" || true
  cmp -s "$snd/BIG.BIN" "$rcv/big.bin" || { echo "$name ($link): the file differs" >&2; exit 1; }
  stop_relay
  local cs
  cs=$(children_cpu "$work/send.times") # the sender's whole life
  awk -v a="$t0" -v b="$t1" -v s="$cs" -v r=$((cr1 - cr0)) \
    'BEGIN { printf "%.3f %.3f %.3f\n", b - a, s, r / 1e9 }'
  sed -n 's/^relay: flipped \([0-9]*\) forward, \([0-9]*\) back; dropped \([0-9]*\) forward, \([0-9]*\) back$/flips \1 \/ \2, drops \3 \/ \4/p' \
    "$work/relay.err"
}

# report TITLE BYTES BPS TARGET DEFAULT_RESULT CLASSIC_RESULT: the two side by side.
report() {
  awk -v title="$1" -v n="$2" -v bps="$3" -v target="$4" -v d="$5" -v c="$6" 'BEGIN {
    raw = bps / 10; shape = raw * 128 / 134; mib = n / 1048576
    printf "%s: %d bytes; raw line %.0f B/s, the packet shape'"'"'s limit %.0f B/s\n",
           title, n, raw, shape
    split(d, D, "\n"); split(c, C, "\n"); split(D[1], A, " "); split(C[1], B, " ")
    have = C[1] != ""
    row("", "negotiated", "--classic", "target")
    row("time", sprintf("%.2f s", A[1]), have ? sprintf("%.2f s", B[1]) : "-", "")
    row("rate", sprintf("%.0f B/s", n / A[1]), have ? sprintf("%.0f B/s", n / B[1]) : "-", "")
    row("of the raw line", sprintf("%.4f", n / A[1] / raw),
        have ? sprintf("%.4f", n / B[1] / raw) : "-", sprintf("%.3f (fast link)", target))
    row("of the shape'"'"'s limit", sprintf("%.4f", n / A[1] / shape),
        have ? sprintf("%.4f", n / B[1] / shape) : "-", "")
    row("CPU sender", sprintf("%.3f s/MiB", A[2] / mib),
        have ? sprintf("%.3f s/MiB", B[2] / mib) : "-", "at most 0.1 s/MiB")
    row("CPU receiver", sprintf("%.3f s/MiB", A[3] / mib),
        have ? sprintf("%.3f s/MiB", B[3] / mib) : "-", "at most 0.1 s/MiB")
    if (D[2] != "" || C[2] != "") row("faults (fwd / back)", D[2], have ? C[2] : "-", "")
    if (!have) print "  (--classic: not taken by this build; column skipped)"
    print ""
  }
  function row(a, b, c, t) { printf "  %-22s %-26s %-26s %s\n", a, b, c, t }'
}

# both NAME TITLE SENDER RECEIVER BYTES BPS TARGET [RELAY OPTION...]: the case with each link.
both() {
  local name=$1 title=$2 es=$3 er=$4 bytes=$5 bps=$6 target=$7
  shift 7
  local d c=""
  d=$(transfer "$name" "$es" "$er" "$bytes" "$bps" default "$@")
  if takes_classic "$es" && takes_classic "$er"; then
    c=$(transfer "$name" "$es" "$er" "$bytes" "$bps" classic "$@")
  fi
  report "$title" "$bytes" "$bps" "$target" "$d" "$c"
}

head -c "$size" /dev/urandom >"$work/BIG.BIN"
echo "running (about $(((size * 6 / 11000 + size / 2 / 3700) / 60 + 1)) minutes)..." >&2
both fast "1. pc -> pc at 115200" pc pc "$size" 115200 0.985
both latency "2. pc -> pc at 115200, 2 ms latency each way" pc pc "$size" 115200 0.95 \
  --latency-ms 2
both editions "3. pc -> term at 38400" pc term $((size / 4)) 38400 0.975
both faults "4. pc -> pc at 115200, 1e-4 flips and 1e-4 drops each way" pc pc "$size" 115200 \
  0.85 --flip 1e-4 --drop 1e-4 --seed 1
exit 0
