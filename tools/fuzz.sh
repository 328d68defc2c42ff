#!/usr/bin/env bash
# Fuzzes the pure parsers natively with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (Debian's clang). Not part of the test suite.
#   tools/fuzz.sh [target...]        every target when none is named
# Environment: AW_FUZZ_RUNS (executions per target, default 10000000),
# AW_BUILD_DIR (the build tree; the fuzz build goes to <build>/fuzz).
#
# A target is one file tests/fuzz/<name>.cpp defining LLVMFuzzerTestOneInput,
# with "// fuzz-sources:" lines naming the product files it links and
# optionally "// fuzz-options:" lines of libFuzzer options and "// fuzz-libraries:"
# lines of the host libraries it links (zstd). Its corpus
# starts from tests/fuzz/seeds/<name>/ (inputs taken from the tests) and
# grows in <build>/fuzz/corpus/<name>/; anything found lands in
# <build>/fuzz/findings/<name>/ and belongs in a regular test afterwards.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh" clang libclang-rt-14-dev libzstd-dev
build="${AW_BUILD_DIR:-$root/build}/fuzz"
runs="${AW_FUZZ_RUNS:-10000000}"
mkdir -p "$build"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for file in "$root"/tests/fuzz/*.cpp; do
    targets+=("$(basename "$file" .cpp)")
  done
fi

summary=()
for name in "${targets[@]}"; do
  source="$root/tests/fuzz/$name.cpp"
  [[ -f "$source" ]] || { echo "fuzz: no target $name" >&2; exit 2; }
  mapfile -t products < <(sed -n 's|^// fuzz-sources:||p' "$source" | tr ' ' '\n' | sed '/^$/d; s|^|'"$root"'/|')
  mapfile -t options < <(sed -n 's|^// fuzz-options:||p' "$source" | tr ' ' '\n' | sed '/^$/d')
  mapfile -t libraries < <(sed -n 's|^// fuzz-libraries:||p' "$source" | tr ' ' '\n' | sed '/^$/d; s|^|-l|')
  echo "== $name: building"
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" -I"$root/tests/fuzz" "$source" "${products[@]}" "${libraries[@]}" -o "$build/$name"

  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  if [[ -d "$root/tests/fuzz/seeds/$name" ]]; then
    cp -n "$root/tests/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  echo "== $name: $runs executions"
  log="$build/$name.log"
  status=0
  "$build/$name" "$corpus" -runs="$runs" -print_final_stats=1 -artifact_prefix="$findings/" "${options[@]}" \
    >"$log" 2>&1 || status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  found="$(find "$findings" -type f | wc -l)"
  tail -n 3 "$log"
  summary+=("$(printf '%-18s %12s executions   %s finding(s)%s' "$name" "${executions:-?}" "$found" \
    "$( ((status == 0)) || echo "   (stopped with status $status, see $log)")")")
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
