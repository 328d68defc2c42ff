#!/usr/bin/env bash
# Builds the launcher and opens it under Wine against a demo install folder.
# On a desktop it shows the window; without a display it runs headless under
# a private Xvfb and saves a screenshot to demo/screenshot.png.
#
# The demo build carries a feed of its own, as a release build does: a demo
# release key (made once, kept in demo/) and the host of a loopback HTTPS
# feed (tools/feed-server.sh, on a port chosen free at every start) into
# which the stand-in game is published as release 1. It lives in its own
# build tree, demo/build, so the tests' build stays without a feed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh"
demo="$root/demo"
build="${AW_DEMO_BUILD_DIR:-$demo/build}"
configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
}
configure
cmake --build "$build" --target AshgroveWardenPublisher install_test_ca demo_payload
export AW_BUILD_DIR="$build"
run() { "$root/tools/wine-run.sh" "$@" </dev/null; }
winpath() { echo "Z:${1//\//\\}"; }

# The demo's release key and feed.
mkdir -p "$demo"
if [[ ! -f "$demo/release.key" ]]; then
  run "$build/bin/AshgroveWardenPublisher.exe" keygen --private-key "$(winpath "$demo/release.key")" >/dev/null
fi
key="$(run "$build/bin/AshgroveWardenPublisher.exe" public-key --private-key "$(winpath "$demo/release.key")" |
  tr -d '\r\n')"
"$root/tools/feed-server.sh" start "$build"
trap '"$root/tools/feed-server.sh" stop "$build"' EXIT
port="$(sed -n 's/^feed_port=//p' "$build/feed-server/servers")"
feed="$build/feed-server/www/game/ashgrovewarden/updates"
# The feed is the demo's own: published afresh, so a rebuilt stand-in is release 1 again.
rm -rf "$feed"
mkdir -p "$feed"
run "$build/bin/AshgroveWardenPublisher.exe" publish-game --feed "$(winpath "$feed")" \
  --from "$(winpath "$build/demo-payload")" --release 1 --version 1.0.0 \
  --private-key "$(winpath "$demo/release.key")"
configure -DAW_DEFAULT_FEED_HOST="localhost:$port" -DAW_DEFAULT_RELEASE_PUBLIC_KEY="$key"
cmake --build "$build" --target AshgroveWardenLauncher
echo "Demo feed: https://localhost:$port/game/ashgrovewarden/updates/"

install="$demo/install"
mkdir -p "$install"
cp "$build/bin/AshgroveWardenLauncher.exe" "$install/"
cp -r "$build/demo-payload/." "$install/"

# The headset card shows a connected "PICO 4 Ultra": the stand-in OpenXR
# runtime is the prefix's active one and answers "pico", and the stand-in
# streaming application runs with its SDK and a fresh connection log (USB,
# both controllers and the headset's battery). Call with the prefix's
# environment sourced.
streaming_pid=
start_vr_demo() {
  local runtime="$demo/vr-runtime" fakes="$build/fakes"
  mkdir -p "$runtime"
  cp "$fakes/fake_openxr_runtime.dll" "$runtime/"
  printf '%s' '{"file_format_version":"1.0.0","runtime":{"name":"Ashgrove demo runtime","library_path":"./fake_openxr_runtime.dll"}}' \
    >"$runtime/runtime.json"
  printf 'system_name=pico\n' >"$runtime/openxr_runtime.ini"
  "$WINE" reg add 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /t REG_SZ \
    /d "$("$WINE" winepath -w "$runtime/runtime.json" 2>/dev/null)" /f /reg:64 >/dev/null 2>&1

  local app_win app sdk
  app_win="$("$WINE" cmd /c 'echo %ProgramFiles%' 2>/dev/null | tr -d '\r')\\Business Streaming"
  app="$("$WINE" winepath -u "$app_win" 2>/dev/null)"
  sdk="$app/BStreaming/SDKDist/lib"
  mkdir -p "$sdk"
  cp "$fakes/Business Streaming.exe" "$app/"
  cp "$fakes/BStreamingSDK.dll" "$sdk/"
  printf 'query_connection=0\nquery_hmd_battery=76\n' >"$sdk/streaming_sdk.ini"
  "$WINE" "$app_win\\Business Streaming.exe" >/dev/null 2>&1 </dev/null &
  streaming_pid=$!
  sleep 1  # the log's events come after the application's start

  local appdata log stamp
  appdata="$("$WINE" winepath -u "$("$WINE" cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)"
  log="$appdata/Business Streaming/logs/pico_connect.log"
  mkdir -p "$(dirname "$log")"
  stamp="$(LC_ALL=C date +'[%b-%d-%Y %H:%M:%S.%3N]')"
  sed "s/@NOW@/$stamp/" "$root/tests/fakes/logs/demo_pico_connect.log.in" >"$log"
}

stop_vr_demo() {
  [[ -n "$streaming_pid" ]] && kill "$streaming_pid" 2>/dev/null || true
}

if [[ -n "${DISPLAY:-}" ]]; then
  # The user's own display and window manager, with a prefix of the demo's
  # own that trusts the feed's test authority too.
  export AW_BUILD_DIR="$demo" AW_WINDOW_MANAGER=1
  "$root/tools/wine-harness.sh" start "$demo"
  . "$root/tools/wine-env.sh"
  "$WINE" "$build/bin/install_test_ca.exe" "$(winpath "$build/feed-server/trusted-ca.pem")"
  start_vr_demo
  echo "Opening the launcher from $install"
  "$WINE" "$install/AshgroveWardenLauncher.exe" || true
  stop_vr_demo
  "$root/tools/wine-harness.sh" stop "$demo"
  exit 0
fi

"$root/tools/wine-harness.sh" start "$build"
. "$root/tools/wine-env.sh"
start_vr_demo
echo "No display: running headless on $DISPLAY"
"$WINE" "$install/AshgroveWardenLauncher.exe" &
launcher=$!
sleep "${AW_DEMO_SECONDS:-8}"
import -display "$DISPLAY" -window root "$demo/screenshot.png"
echo "Screenshot saved to $demo/screenshot.png"
kill "$launcher" 2>/dev/null || true
stop_vr_demo
# The prefix may be the tests' (AW_DEMO_BUILD_DIR): take the demo's runtime
# and application out again.
"$WINE" reg delete 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /f /reg:64 >/dev/null 2>&1 || true
rm -rf "$("$WINE" winepath -u "$("$WINE" cmd /c 'echo %ProgramFiles%' 2>/dev/null | tr -d '\r')\\Business Streaming" 2>/dev/null)"
"$root/tools/wine-harness.sh" stop "$build"
