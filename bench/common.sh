# Shared set-up of the benchmarks that drive copies of the program in tmux. Sourced by them once
# `top` (the source tree) and `build` (the build directory) are set.

. "$top/scripts/configure.sh"

# Configures the build directory (a new one without tests; an existing one as it is), then
# builds the targets named.
bench_build() {
  if [ -f "$build/CMakeCache.txt" ]; then
    talliver_configure "$build"
  else
    talliver_configure "$build" -DTALLIVER_TESTS=OFF
  fi
  cmake --build "$build" --target "$@" >/dev/null
}

# bench_workdir NAME: a scratch directory $work, removed at exit, with a private directory for
# the cables' sockets ($work/run, not among the user's cables), a tmux server of our own ($sock)
# and room for a pty relay ($relay_pid, stopped by stop_relay and at exit).
bench_workdir() {
  command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/talliver-$1.XXXXXX")
  mkdir -m 700 "$work/run"
  sock=$work/tmux.sock
  relay_pid=
  trap bench_cleanup EXIT
  trap 'exit 1' INT TERM HUP
}

# The pty relay paced at a line's speed (bench/xfer_relay.cpp), $relay once built.
bench_relay_build() {
  bench_build xfer_relay
  relay=$build/bench/xfer_relay
}

# start_relay [RELAY OPTION...] BITS_PER_SECOND: the relay running ($relay_pid); sets pty_s
# and pty_r, its two ends, for the sender and the receiver.
start_relay() {
  "$relay" "$@" >"$work/relay.out" 2>"$work/relay.err" &
  relay_pid=$!
  for _ in $(seq 100); do [ "$(wc -l <"$work/relay.out")" -ge 2 ] && break; sleep 0.05; done
  pty_s=$(sed -n 1p "$work/relay.out"); pty_r=$(sed -n 2p "$work/relay.out")
  [ -n "$pty_s" ] && [ -n "$pty_r" ] || { echo "the relay did not start" >&2; exit 1; }
}

stop_relay() {
  if [ -n "$relay_pid" ]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
  relay_pid=
}

bench_cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  stop_relay
  rm -rf "$work"
}

T() { tmux -S "$sock" "$@"; }
screen() { T capture-pane -p -t "$1"; }
now() { date +%s.%N; }

# wait_screen SESSION TEXT SECONDS: until the session shows TEXT; otherwise its screen and exit 1.
wait_screen() { # session text seconds
  local end=$((SECONDS + $3))
  until screen "$1" | grep -qF -- "$2"; do
    if [ $SECONDS -ge $end ]; then
      echo "$1: \"$2\" did not appear:" >&2; screen "$1" >&2; exit 1
    fi
    sleep 0.05
  done
}

# ready_to_send RECEIVER SENDER: the receiver in R, the sender at S's prompt with BIG.BIN typed;
# the caller presses Enter, so that it can start its clocks first.
ready_to_send() {
  T send-keys -t "$1" R
  wait_screen "$1" "Waiting for File..." 10
  T send-keys -t "$2" S
  wait_screen "$2" "Enter name of file(s) to SEND:" 10
  T send-keys -t "$2" -l BIG.BIN
  wait_screen "$2" "BIG.BIN" 10
}

# Sleeps without starting a process. A benchmark that forks `sleep` every few milliseconds while it
# waits takes the CPUs that the programs' wake-ups and the kernel's pty workers need, and shows up
# in the programs' turnaround times (a pty worker queued behind the script's shell, up to 1.5 ms).
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

# wait_arrival FILE SECONDS [RECEIVER SENDER]: until FILE is there (a received file is put in
# place only when complete); otherwise the two sessions' screens, if named, and exit 1. Looks
# seldom, and sets `arrived` to the time the file was put in place (its inode's change time, set
# by the rename), so the seldom look costs the timing nothing.
wait_arrival() {
  local end=$((SECONDS + $2))
  until [ -e "$1" ]; do
    if [ $SECONDS -ge $end ]; then
      echo "$1 did not arrive in $2 s" >&2
      if [ -n "${3:-}" ]; then screen "$4" >&2; screen "$3" >&2; fi
      exit 1
    fi
    nap 0.1
  done
  arrived=$(stat -c %.9Z "$1")
}

# children_cpu FILE: the user and system time, in seconds, of the children of the shell whose
# `times` went to FILE (its second line).
children_cpu() {
  sed -n 2p "$1" | awk '{
    n = split($0, f, " "); t = 0
    for (i = 1; i <= n; i++) { split(f[i], m, "m"); sub("s", "", m[2]); t += m[1] * 60 + m[2] }
    print t }'
}
