#!/usr/bin/env bash
# Runs one Windows program of the build tree under Wine: the CTest emulator.
# The build tree comes from AW_BUILD_DIR or, failing that, from the program's
# location (<build>/bin/<program>.exe).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -z "${AW_BUILD_DIR:-}" ]]; then
  AW_BUILD_DIR="$(cd "$(dirname "$1")/.." && pwd)"
fi
export AW_BUILD_DIR
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"
if [[ ! -f "$WINEPREFIX/.aw-ready" || ! -f "$AW_WINE_DIR/display" ]] ||
   ! kill -0 "$(cat "$AW_WINE_DIR/xvfb.pid" 2>/dev/null || echo 0)" 2>/dev/null; then
  "$here/wine-harness.sh" start "$AW_BUILD_DIR" >&2
  . "$here/wine-env.sh"
fi
exec "$WINE" "$@"
