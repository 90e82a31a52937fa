#!/usr/bin/env bash
# Makes the Debian package: a Release build in BUILD_DIR (default build-package/), then CPack.
# Prints the path of the .deb. Usage: package.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-package}
for tool in cmake dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool not found (bash scripts/deps.sh installs it)" >&2; exit 1; }
done
. "$top/scripts/configure.sh"
talliver_configure "$build" -DCMAKE_BUILD_TYPE=Release -DTALLIVER_TESTS=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -f "$build"/talliver_*.deb
(cd "$build" && cpack -G DEB -B "$build" >/dev/null)
ls "$build"/talliver_*.deb
