#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine; they print their figures
# next to the floors measured in the same run.
#   tools/bench.sh [program...]   (every benchmark when none is named;
#                                  build tree: $AW_BUILD_DIR or build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# rsync is the delta benchmark's reference.
"$root/tools/bootstrap.sh" rsync
build="${AW_BUILD_DIR:-$root/build}"
programs=("$@")
if ((${#programs[@]} == 0)); then
  programs=(painter_bench startup_bench probe_bench file_hash_bench update_check_bench download_bench install_bench
    chunk_bench delta_bench store_bench)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" --target "${programs[@]}" install_test_ca
export AW_BUILD_DIR="$build"
# A harness or feed servers already serving this tree (a test run) are left
# as they are; the download benchmarks fetch from the tree's loopback nginx.
. "$root/tools/test-servers.sh"
run() { WINEDEBUG=-all "$root/tools/wine-run.sh" "$build/bin/$1.exe" "${@:2}"; }
winpath() { echo "Z:${1//\//\\}"; }

# The delta benchmark's reference is Debian's rsync, which cannot run inside
# the Windows program: the benchmark writes the pairs of packs, rsync brings
# each new pack onto a copy of its old one here, and the benchmark reads what
# rsync sent as literal data. --ignore-times: a new pack of the old one's
# size written within the same second would pass rsync's quick check and
# not be sent at all.
delta_bench() {
  local pairs="$build/delta-bench" new copy
  rm -rf "$pairs"
  mkdir -p "$pairs/rsync"
  run delta_bench pairs "$(winpath "$pairs")"
  : >"$pairs/rsync.txt"
  for new in "$pairs"/*.pak; do
    [[ "$new" == *-old.pak ]] && continue
    copy="$pairs/rsync/$(basename "$new")"
    cp "${new%-*}-old.pak" "$copy"
    rsync --no-whole-file --ignore-times --stats "$new" "$copy" |
      awk -v pack="$(basename "$new" .pak)" '
        { value = $0; sub(/^[^:]*: */, "", value); sub(/ .*/, "", value); gsub(/,/, "", value) }
        /^Literal data:/ { literal = value }
        /^Total bytes sent:/ { sent = value }
        /^Total bytes received:/ { received = value }
        END { print pack, literal, sent, received }' >>"$pairs/rsync.txt"
    rm "$copy"
  done
  run delta_bench measure "$(winpath "$pairs")"
  rm -rf "$pairs"
}

# The store benchmark's pairs come from the package registries
# (tools/release-pairs.sh, once per cache: $AW_RELEASE_PAIRS or
# <build>/release-pairs), and its references from Debian's static-feed delta
# tools, run on the same pairs here (bench/static_delta_tools.sh).
store_bench() {
  local pairs="${AW_RELEASE_PAIRS:-$build/release-pairs}"
  "$root/tools/release-pairs.sh" "$pairs"
  "$root/bench/static_delta_tools.sh" "$pairs" >/dev/null
  run store_bench "$(winpath "$pairs")"
}

for program in "${programs[@]}"; do
  echo "== $program"
  if [[ "$program" == delta_bench ]]; then
    delta_bench
  elif [[ "$program" == store_bench ]]; then
    store_bench
  else
    run "$program"
  fi
done
