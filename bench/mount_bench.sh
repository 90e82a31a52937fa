#!/usr/bin/env bash
# `talliver_pc mount` against a serving copy over a pair of pseudo-terminals joined by the
# transfer benchmark's relay paced at 115200 bits per second: the time of the first `ls -l` of a
# directory of 100 files, of a second one (from the listing kept), and of the first and second
# read of a 64 KiB file through the mount. Not a test: nothing here passes or fails.
#
#   bench/mount_bench.sh [build-dir]   (default: build-bench)
#
# The serving side is started by $TALLIVER_SERVE, a command line run with LINE and DIR set
# (default: talliver_pc serve --line "$LINE" --speed 115200 "$DIR").
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-bench}")
. "$top/bench/common.sh"

bench_build talliver_pc
bin=$build/talliver_pc
bench_workdir mount-bench
bench_relay_build
export XDG_RUNTIME_DIR=$work/run

served=$work/served mnt=$work/mnt
mkdir -p "$served/MANY" "$mnt"
for i in $(seq -w 1 100); do printf 'file %s\r\n' "$i" >"$served/MANY/FILE$i.TXT"; done
head -c 65536 /dev/urandom >"$served/READ.BIN"

start_relay 115200
serve_cmd=${TALLIVER_SERVE:-'"$bin" serve --line "$LINE" --speed 115200 "$DIR"'}
LINE=$pty_s DIR=$served bin=$bin bash -c "exec $serve_cmd" >"$work/serve.log" 2>&1 &
serve_pid=$!
"$bin" mount --quiet --line "$pty_r" --speed 115200 "$mnt" 2>"$work/mount.log" &
mount_pid=$!
end=$((SECONDS + 30))
until [ "$(stat -c %d "$mnt")" != "$(stat -c %d "$work")" ]; do
  if [ $SECONDS -ge $end ] || ! kill -0 "$mount_pid" 2>/dev/null; then
    echo "the mount did not come up:" >&2; cat "$work/mount.log" "$work/serve.log" >&2; exit 1
  fi
  nap 0.05
done

timed() { # label command...
  local t0 t1
  t0=$(now); "${@:2}" >/dev/null; t1=$(now)
  awk -v a="$t0" -v b="$t1" -v l="$1" 'BEGIN { printf "%-28s %7.3f s\n", l, b - a }'
}
echo "mount at 115200 bps"
timed "ls -l, 100 files, first" ls -l "$mnt/MANY"
timed "ls -l, 100 files, again" ls -l "$mnt/MANY"
timed "64 KiB read, first" cat "$mnt/READ.BIN"
timed "64 KiB read, again" cat "$mnt/READ.BIN"
cmp -s "$served/READ.BIN" "$mnt/READ.BIN" || { echo "the file read differs" >&2; exit 1; }
[ "$(ls "$mnt/MANY" | wc -l)" -eq 100 ] || { echo "the listing is not 100 files" >&2; exit 1; }

fusermount3 -u "$mnt"
status=0
wait "$mount_pid" || status=$?
echo "mount ended with status $status"
kill "$serve_pid" 2>/dev/null || true
wait "$serve_pid" 2>/dev/null || true
