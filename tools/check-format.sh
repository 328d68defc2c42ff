#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from .clang-format, naming each
# one. clang-format 14 from Debian is the reference: other versions break
# lines differently. To format a file: clang-format-14 -i FILE.
#   tools/check-format.sh [SOURCE_ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is missing (tools/bootstrap.sh installs it)" >&2; exit 2; }

# Every C++ source and header of the checkout (not the .h.in templates CMake
# fills in); outside git, every one on disk.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
fi

unformatted=()
for f in "${files[@]}"; do
  [[ -f "$f" ]] || continue
  "$formatter" --dry-run -Werror --style=file "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
for f in "${unformatted[@]}"; do
  echo "not formatted: $f"
done
echo "format: ${#files[@]} files checked, ${#unformatted[@]} differ from .clang-format"
((${#unformatted[@]} == 0))
