#!/usr/bin/env bash
# CPU use of talliver_pc waiting at the main menu: starts it in a detached tmux session of
# 80x25, waits until the menu shows, measures its CPU time over 10 seconds and prints the share
# of one core (target: under 1%). Not a test: nothing here passes or fails.
#
#   bench/menu_cpu.sh [path/to/talliver_pc] [seconds]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/talliver_pc}
secs=${2:-10}
[ -x "$bin" ] || { echo "no talliver_pc at $bin (build it, or pass its path)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }

session=talliver_bench_$$
work=$(mktemp -d)
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT

# A cable of its own, so the port is wired (and polled) the way a user's would be.
tmux new-session -d -s "$session" -x 80 -y 25 -c "$work" \
  "TALLIVER_COM1=cable:bench_$$ exec '$bin'"
pid=$(tmux display-message -p -t "$session" '#{pane_pid}')

for _ in $(seq 100); do # up to 10 s for the menu to appear
  tmux capture-pane -p -t "$session" | grep -q "Q -- Quit" && break
  sleep 0.1
done
tmux capture-pane -p -t "$session" | grep -q "Q -- Quit" || {
  echo "the menu did not appear:" >&2; tmux capture-pane -p -t "$session" >&2; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; } # utime + stime in clock ticks
hz=$(getconf CLK_TCK)
before=$(ticks); start=$(date +%s.%N)
sleep "$secs"
after=$(ticks); end=$(date +%s.%N)

awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN {
  wall = e - s; cpu = t / hz
  printf "talliver_pc at the menu: %.3f s CPU in %.1f s = %.2f%% of a core (target < 1%%)\n",
         cpu, wall, 100 * cpu / wall }'
tmux send-keys -t "$session" Q
