#!/usr/bin/env bash
# A longer soak than the test command's crash suite: whole installs against
# the tree's loopback feed, killed at random times (downloads included),
# each recovered and judged: the game must be exactly the old release or
# exactly the new one. Prints the tally at the end.
#   tools/crash-soak.sh [kills]        (default 3000; about 0.5 s each)
#   AW_CRASH_SEED=<seed> tools/crash-soak.sh ...   replays an earlier run
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh"
build="${AW_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "${AW_JOBS:-2}" --target update_crash_tests install_crash_driver install_test_ca
export AW_BUILD_DIR="$build"
. "$root/tools/test-servers.sh"
AW_RANDOM_KILLS="${1:-3000}" WINEDEBUG=-all "$root/tools/wine-run.sh" "$build/bin/update_crash_tests.exe" \
  --gtest_filter='UpdateCrash.WholeInstallsKilledAtRandomTimes'
