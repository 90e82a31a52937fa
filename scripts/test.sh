#!/usr/bin/env bash
# Builds everything twice (plain, and under AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test in both builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
. "$top/scripts/configure.sh"
jobs=${JOBS:-$(nproc)} # JOBS=8 on a shared machine
for kind in plain asan; do
  dir="$top/build-test-$kind"
  flags=(-DTALLIVER_WERROR=ON)
  [ "$kind" = asan ] && flags+=(-DTALLIVER_SANITIZE=ON)
  talliver_configure "$dir" "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($kind)"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
done
