#!/usr/bin/env bash
# Builds the launcher and opens it under Wine against a demo install folder.
# On a desktop it shows the window; without a display it runs headless under
# a private Xvfb and saves a screenshot to demo/screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh"
build="${AW_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" --target AshgroveWardenLauncher demo_payload

demo="$root/demo"
install="$demo/install"
mkdir -p "$install"
cp "$build/bin/AshgroveWardenLauncher.exe" "$install/"
if [[ -d "$build/demo-payload" ]]; then
  cp -r "$build/demo-payload/." "$install/"
fi

export AW_BUILD_DIR="$build"
if [[ -n "${DISPLAY:-}" ]]; then
  # The user's own display and window manager, with a prefix of the demo's own.
  export AW_BUILD_DIR="$demo" AW_WINDOW_MANAGER=1
  "$root/tools/wine-harness.sh" start "$demo"
  . "$root/tools/wine-env.sh"
  echo "Opening the launcher from $install"
  "$WINE" "$install/AshgroveWardenLauncher.exe" || true
  "$root/tools/wine-harness.sh" stop "$demo"
  exit 0
fi

"$root/tools/wine-harness.sh" start "$build"
. "$root/tools/wine-env.sh"
echo "No display: running headless on $DISPLAY"
"$WINE" "$install/AshgroveWardenLauncher.exe" &
launcher=$!
sleep "${AW_DEMO_SECONDS:-8}"
import -display "$DISPLAY" -window root "$demo/screenshot.png"
echo "Screenshot saved to $demo/screenshot.png"
kill "$launcher" 2>/dev/null || true
"$root/tools/wine-harness.sh" stop "$build"
