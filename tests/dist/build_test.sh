#!/usr/bin/env bash
# A build the way a packager makes one: Unix Makefiles, Release (-O3), with the given compiler,
# warnings as errors. It builds the two editions and, where clang and lld are at hand, the DOS
# programs, including one from another folder (the tests'), which Make sees only through its
# target. Usage: build_test.sh SOURCE_DIR SCRATCH_DIR CC CXX
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/../support/cannot_run.sh"
src=$1 scratch=$2 cc=$3 cxx=$4
command -v "$cxx" >/dev/null || cannot_run "$cxx not found"
rm -rf "$scratch"
mkdir -p "$scratch"
CC=$cc CXX=$cxx cmake -S "$src" -B "$scratch" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DTALLIVER_WERROR=ON >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
targets=(talliver_pc talliver_term)
grep -q 'talliver_dos: skipped' "$scratch/configure.log" || targets+=(talliver_dos dosbox_glyphs_com)
cmake --build "$scratch" -j 4 --target "${targets[@]}" >"$scratch/build.log" 2>&1 ||
  { tail -50 "$scratch/build.log"; exit 1; }
for t in talliver_pc talliver_term; do
  out=$("$scratch/$t" --version)
  [[ $out == "$t "* ]] || { echo "$t --version printed: $out"; exit 1; }
done
[[ " ${targets[*]} " != *" talliver_dos "* ]] || [ -s "$scratch/dos/TALLIVER.COM" ] ||
  { echo "TALLIVER.COM missing"; exit 1; }
echo "built: ${targets[*]}"
rm -rf "$scratch"
