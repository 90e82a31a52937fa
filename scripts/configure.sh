# Sourced by the scripts in scripts/ and bench/: the one way they configure a build directory.
#
# talliver_configure BUILD_DIR [CMAKE OPTION...]: configures BUILD_DIR from this source tree. A
# new directory gets Ninja when it is installed; an existing one keeps the generator it was made
# with (CMake refuses another), so a directory made with Makefiles works as well.
talliver_configure() {
  local build=$1 src generator=()
  shift
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$src" -B "$build" "${generator[@]}" "$@" >/dev/null
}
