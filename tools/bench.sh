#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine; they print their figures
# next to the floors measured in the same run.
#   tools/bench.sh            (build tree: $AW_BUILD_DIR or build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh"
build="${AW_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" --target painter_bench startup_bench probe_bench file_hash_bench update_check_bench download_bench \
  install_bench chunk_bench install_test_ca
export AW_BUILD_DIR="$build"
# A harness or feed servers already serving this tree (a test run) are left
# as they are; the download benchmark fetches from the tree's loopback nginx.
. "$root/tools/test-servers.sh"
for program in painter_bench startup_bench probe_bench file_hash_bench update_check_bench download_bench install_bench chunk_bench; do
  echo "== $program"
  WINEDEBUG=-all "$root/tools/wine-run.sh" "$build/bin/$program.exe"
done
