#!/usr/bin/env bash
# Builds everything twice, plain and checked (library assertions, trapping
# undefined-behaviour checks, warnings as errors), and runs every test on
# both under Wine.
#   tools/test.sh [ctest arguments...]
#   AW_CHECKED=0 tools/test.sh ...   the plain build only, while iterating
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh"
build="${AW_BUILD_DIR:-$root/build}"
trees=("$build")
if [[ "${AW_CHECKED:-1}" != 0 ]]; then
  trees+=("$build-checked")
fi
jobs="${AW_JOBS:-2}"

failed=0
for tree in "${trees[@]}"; do
  checked=OFF
  [[ "$tree" == "$build-checked" ]] && checked=ON
  echo "== $tree (checked: $checked)"
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DAW_CHECKED="$checked" >/dev/null
  cmake --build "$tree" -j "$jobs"
  (cd "$tree" && ctest --output-on-failure -j2 "$@") || failed=1
done
exit "$failed"
