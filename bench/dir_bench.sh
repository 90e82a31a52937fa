#!/usr/bin/env bash
# talliver_pc in a directory of many long-named files (each one needs an alias): for 0, 1,000,
# 5,000 and 20,000 files, the time until the main menu appears, the time "D" takes to answer
# (the listing of *.* ends in "More than 100 files."), the time a 10 KB file sent into that
# directory takes from the Enter that starts the send until it is in place, and then a batch of
# 100 files of 1 KB: its time and the receiver's CPU, each per file. Targets with 20,000 files:
# menu under 1 s, D under 2 s, the received file no slower than into an empty directory, and a
# file of the batch costing the receiver about what it costs in an empty directory. Two copies in
# tmux sessions of 80x25, joined by a cable of their own. Not a test: nothing here passes or
# fails.
#
#   bench/dir_bench.sh [build-dir] [counts...]   (default: build-bench; 0 1000 5000 20000)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(0 1000 5000 20000)

bench_build talliver_pc
bin=$build/talliver_pc

bench_workdir dir-bench

# Seconds until the session's screen holds the text (up to 120 s).
wait_for() {
  local session=$1 text=$2 start=$3
  for _ in $(seq 6000); do
    screen "$session" | grep -qF -- "$text" && { awk -v s="$start" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; return; }
    sleep 0.02
  done
  echo "timeout waiting for \"$text\" in $session:" >&2; screen "$session" >&2; exit 1
}
start_copy() { # session directory cable
  tmux -S "$sock" new-session -d -s "$1" -x 80 -y 25 -c "$2" \
    "XDG_RUNTIME_DIR=$work/run TALLIVER_COM1=cable:$3 exec '$bin'"
}

cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; } # time on a CPU, nanoseconds

mkdir "$work/snd"
head -c 10240 /dev/urandom >"$work/snd/payload.bin"
batch=100
for i in $(seq -f %03g 1 $batch); do head -c 1024 /dev/urandom >"$work/snd/b$i.bin"; done
printf '%-8s %12s %12s %16s %18s %18s\n' files "menu (s)" "D (s)" "10 KB file (s)" \
  "batch: ms a file" "receiver CPU ms"
for n in "${counts[@]}"; do
  dir=$work/dir$n
  mkdir "$dir"
  (cd "$dir" && for i in $(seq -f %05g 1 "$n"); do : >"a rather long file name $i.txt"; done)
  cable=bench$n
  t0=$(now)
  start_copy rcv$n "$dir" "$cable"
  menu=$(wait_for rcv$n "Q -- Quit" "$t0")

  tmux -S "$sock" send-keys -t rcv$n D
  wait_for rcv$n "Enter Directory wildcard:" "$(now)" >/dev/null
  t0=$(now)
  tmux -S "$sock" send-keys -t rcv$n Enter
  if [ "$n" -gt 100 ]; then listed="More than 100 files."; else listed="Press any key"; fi
  [ "$n" -eq 0 ] && listed="No files found."
  dlist=$(wait_for rcv$n "$listed" "$t0")
  tmux -S "$sock" send-keys -t rcv$n x
  wait_for rcv$n "Q -- Quit" "$(now)" >/dev/null

  tmux -S "$sock" send-keys -t rcv$n R
  wait_for rcv$n "Waiting for File..." "$(now)" >/dev/null
  start_copy snd$n "$work/snd" "$cable"
  wait_for snd$n "Q -- Quit" "$(now)" >/dev/null
  tmux -S "$sock" send-keys -t snd$n S
  wait_for snd$n "Enter name of file(s) to SEND:" "$(now)" >/dev/null
  tmux -S "$sock" send-keys -t snd$n PAYLOAD.BIN
  wait_for snd$n "PAYLOAD.BIN" "$(now)" >/dev/null
  t0=$(now)
  tmux -S "$sock" send-keys -t snd$n Enter
  for _ in $(seq 6000); do
    [ -f "$dir/payload.bin" ] && cmp -s "$dir/payload.bin" "$work/snd/payload.bin" && break
    sleep 0.005
  done
  recv=$(awk -v s="$t0" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }')
  cmp -s "$dir/payload.bin" "$work/snd/payload.bin" || { echo "the file did not arrive" >&2; exit 1; }

  # The batch, into the same receiver, still in R.
  wait_for snd$n "Q -- Quit" "$(now)" >/dev/null
  tmux -S "$sock" send-keys -t snd$n S
  wait_for snd$n "Enter name of file(s) to SEND:" "$(now)" >/dev/null
  tmux -S "$sock" send-keys -t snd$n -l 'B*.BIN'
  wait_for snd$n "B*.BIN" "$(now)" >/dev/null
  rpid=$(tmux -S "$sock" display-message -p -t rcv$n '#{pane_pid}')
  c0=$(cpu_ns "$rpid"); t0=$(now)
  tmux -S "$sock" send-keys -t snd$n Enter
  last=$dir/b$(printf %03d $batch).bin
  for _ in $(seq 12000); do [ -f "$last" ] && break; sleep 0.005; done
  [ -f "$last" ] || { echo "the batch did not arrive" >&2; exit 1; }
  t1=$(stat -c %.9Z "$last"); c1=$(cpu_ns "$rpid")
  per_file=$(awk -v s="$t0" -v e="$t1" -v n=$batch 'BEGIN { printf "%.2f", 1000 * (e - s) / n }')
  cpu_file=$(awk -v d=$((c1 - c0)) -v n=$batch 'BEGIN { printf "%.2f", d / 1e6 / n }')
  printf '%-8s %12s %12s %16s %18s %18s\n' "$n" "$menu" "$dlist" "$recv" "$per_file" "$cpu_file"
  tmux -S "$sock" kill-session -t snd$n
  tmux -S "$sock" kill-session -t rcv$n
  rm -rf "$dir"
done
