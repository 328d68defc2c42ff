#!/usr/bin/env bash
# Runs both trees' suites N times at ctest -j4 with four busy loops beside
# them, the load under which one-off failures show, and prints a tally of
# every failure with its message. Not part of the suite.
#   tools/ci-soak.sh N [ctest arguments...]
#   AW_CHECKED=0 tools/ci-soak.sh N   the plain tree only
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:?usage: tools/ci-soak.sh N [ctest arguments...]}"
shift
"$root/tools/bootstrap.sh"
build="${AW_BUILD_DIR:-$root/build}"
trees=("$build")
if [[ "${AW_CHECKED:-1}" != 0 ]]; then
  trees+=("$build-checked")
fi
logs="$build-soak"
rm -rf "$logs"
mkdir -p "$logs"

for tree in "${trees[@]}"; do
  checked=OFF
  [[ "$tree" == "$build-checked" ]] && checked=ON
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DAW_CHECKED="$checked" >/dev/null
  cmake --build "$tree" -j "${AW_JOBS:-2}"
done

busy=()
stop_busy() {
  ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null || true
}
trap stop_busy EXIT
for _ in 1 2 3 4; do
  (while :; do :; done) &
  busy+=($!)
done

for ((run = 1; run <= runs; run++)); do
  for tree in "${trees[@]}"; do
    name="$(basename "$tree")"
    log="$logs/$name-$run.log"
    started=$SECONDS
    if (cd "$tree" && ctest --output-on-failure -j4 "$@") >"$log" 2>&1; then
      echo "run $run $name: passed in $((SECONDS - started)) s"
    else
      echo "run $run $name: FAILED in $((SECONDS - started)) s (see $log)"
    fi
  done
done
stop_busy

# The tally: every failed test program, then each failed test case with the
# lines of its failure, as gtest printed them.
python3 - "$logs" <<'PY'
import collections, glob, os, re, sys
logs = sys.argv[1]
failed = collections.Counter()
cases = collections.defaultdict(list)
for path in sorted(glob.glob(os.path.join(logs, "*.log"))):
    run = os.path.basename(path)[:-4]
    text = open(path, encoding="utf-8", errors="replace").read()
    for program in re.findall(r"^\s*\d+ - (\S+) \(", text, re.M):
        failed[program] += 1
    block = None
    for line in text.splitlines():
        body = re.sub(r"^\d+: ", "", line)
        if re.search(r"\[ RUN      \]", body):
            block = []
        elif block is not None and re.search(r"\[  FAILED  \] \S+ \(", body):
            name = re.search(r"\[  FAILED  \] (\S+)", body).group(1)
            cases[name].append((run, block[-40:]))
            block = None
        elif block is not None and re.search(r"\[       OK \]", body):
            block = None
        elif block is not None:
            block.append(body)
total = len(glob.glob(os.path.join(logs, "*.log")))
print("\nsoak: %d suite runs, %d failed test programs" % (total, sum(failed.values())))
for program, count in failed.most_common():
    print("  %-40s failed %d time(s)" % (program, count))
for name, seen in sorted(cases.items()):
    print("\n== %s: %d failure(s)" % (name, len(seen)))
    for run, lines in seen:
        print("-- %s" % run)
        for line in lines:
            if line.strip():
                print("   " + line)
PY
