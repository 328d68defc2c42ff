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
# Wine starts every Windows child by forking, so a child inherits this
# program's standard output and error whatever its handle inheritance says.
# Writing them to files keeps a child that outlives the program (a game or
# a headset probe a failed test left behind) from holding the caller's pipe
# open, which CTest waits on until its time-out.
out="$(mktemp "${TMPDIR:-/tmp}/aw-wine-run.XXXXXX")"
err="$out.err"
: >"$err"
"$WINE" "$@" <&0 >"$out" 2>"$err" &
program=$!
trap 'kill "$program" 2>/dev/null' TERM INT HUP
tail -s 0.1 -n +1 -f --pid="$program" "$out" &
tail_out=$!
tail -s 0.1 -n +1 -f --pid="$program" "$err" >&2 &
tail_err=$!
status=0
wait "$program" || status=$?
# A signal ends the wait early; the program itself still has to finish.
while kill -0 "$program" 2>/dev/null; do wait "$program" || status=$?; done
wait "$tail_out" "$tail_err" 2>/dev/null || true
rm -f "$out" "$err"
exit "$status"
