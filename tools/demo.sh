#!/usr/bin/env bash
# Builds the launcher and shows a whole update under Wine: the demo install
# (demo/install) holds release 1 of a stand-in game and this launcher; a
# loopback HTTPS feed offers release 2, with changed, added and removed files
# and a new launcher build (the same sources built as another release).
#
# On a desktop the launcher opens on your display: press 检查更新, 开始更新
# and 重启更新, and the new launcher opens. Without a display it runs under a
# private Xvfb and drives the same steps through the window's own keyboard
# handling (Tab and Enter sent to the window), checks after each step that it
# happened (the feed's requests, the install's files and records, the
# windows and their programs, a screen that changed), saves a screenshot of
# each in demo/, and exits non-zero when a step does not happen.
#
# Every run starts from a clean demo folder: a fresh release key, feed and
# install; only the build trees (demo/build) and the desktop's Wine prefix
# (demo/wine) are kept.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/bootstrap.sh"
demo="$root/demo"
build="${AW_DEMO_BUILD_DIR:-$demo/build}"
jobs="${AW_JOBS:-2}"
run() { "$root/tools/wine-run.sh" "$@" </dev/null; }
winpath() { echo "Z:${1//\//\\}"; }
fail() { echo "demo: $*" >&2; exit 1; }

# The launcher releases: the installed one, and the one the feed offers.
old_release=2026112802 old_version=1.0.1
new_release=2026121400 new_version=1.0.2

# --- Clean demo folder ------------------------------------------------------
mkdir -p "$demo"
find "$demo" -mindepth 1 -maxdepth 1 ! -name build ! -name wine ! -path "$build" -exec rm -rf {} +

# --- Build: the new launcher first, then everything else as the old one ----
configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DAW_DEFAULT_FEED_HOST= -DAW_DEFAULT_RELEASE_PUBLIC_KEY= \
    -DAW_LAUNCHER_RELEASE="$1" -DAW_LAUNCHER_VERSION="$2" >/dev/null
}
releases="$demo/releases"
mkdir -p "$releases/launcher-2"
configure "$new_release" "$new_version"
cmake --build "$build" -j "$jobs" --target AshgroveWardenLauncher
cp "$build/bin/AshgroveWardenLauncher.exe" "$releases/launcher-2/"
configure "$old_release" "$old_version"
cmake --build "$build" -j "$jobs" --target AshgroveWardenLauncher AshgroveWardenPublisher install_test_ca \
  demo_payload window_driver
export AW_BUILD_DIR="$build"
cmp -s "$build/bin/AshgroveWardenLauncher.exe" "$releases/launcher-2/AshgroveWardenLauncher.exe" &&
  fail "the two launcher builds are the same file"

# --- Two game releases ------------------------------------------------------
# Release 1: the stand-in game and its OpenXR loader, plus content in nested
# folders. Release 2 changes a text, changes 8 KiB in the middle of a 16 MiB
# pack (built from the old pack's chunks, so only a little of it comes from
# the feed), adds a pack in a new folder and drops an old file. The download
# takes some ten seconds, so it can be watched.
r1="$releases/game-1" r2="$releases/game-2"
mkdir -p "$r1"
cp -r "$build/demo-payload/." "$r1/"
mkdir -p "$r1/AshgroveWarden/Content/Paks" "$r1/AshgroveWarden/Content/Localization/zh-Hans" \
  "$r1/Engine/Content/Legacy"
head -c 16777216 /dev/urandom >"$r1/AshgroveWarden/Content/Paks/base.pak"
printf '灰林守望 1.0.0\n' >"$r1/AshgroveWarden/Content/Localization/zh-Hans/strings.txt"
head -c 65536 /dev/urandom >"$r1/Engine/Content/Legacy/shaders-1.bin"
cp -r "$r1" "$r2"
printf '灰林守望 1.1.0：冬季更新\n' >"$r2/AshgroveWarden/Content/Localization/zh-Hans/strings.txt"
head -c 8192 /dev/urandom |
  dd of="$r2/AshgroveWarden/Content/Paks/base.pak" bs=8192 seek=1000 conv=notrunc status=none
mkdir -p "$r2/AshgroveWarden/Content/Paks/Seasons/Winter"
head -c 4194304 /dev/urandom >"$r2/AshgroveWarden/Content/Paks/Seasons/Winter/winter.pak"
# A table of the kind a game's data holds: it comes compressed from the feed.
mkdir -p "$r2/AshgroveWarden/Content/Data"
seq 1 40000 | awk '{ printf "{\"id\": %d, \"name\": \"winter-item-%d\", \"season\": \"winter\", \"weight\": %d.%02d},\n", $1, $1, $1 % 97, $1 % 100 }' \
  >"$r2/AshgroveWarden/Content/Data/items.json"
rm -r "$r2/Engine/Content/Legacy"

# --- The release key and the feed -------------------------------------------
# Whatever happens, the servers, the stand-in streaming application and the
# Wine sessions this script started end with it.
streaming_pid=
desktop_prefix=
cleanup() {
  [[ -n "$streaming_pid" ]] && kill "$streaming_pid" 2>/dev/null || true
  [[ -n "$desktop_prefix" ]] && "$root/tools/wine-harness.sh" stop "$desktop_prefix" || true
  "$root/tools/feed-server.sh" stop "$build" || true
  "$root/tools/wine-harness.sh" stop "$build" || true
}
trap cleanup EXIT
publisher() { run "$build/bin/AshgroveWardenPublisher.exe" "$@"; }
publisher keygen --private-key "$(winpath "$demo/release.key")" >/dev/null
key="$(publisher public-key --private-key "$(winpath "$demo/release.key")" | tr -d '\r\n')"
"$root/tools/feed-server.sh" start "$build"
port="$(sed -n 's/^feed_port=//p' "$build/feed-server/servers")"
feed="$build/feed-server/www/game/ashgrovewarden/updates"
rm -rf "$feed"
mkdir -p "$feed"

# Release 1 goes into the install, with the record a finished install keeps.
install="$demo/install"
state="$install/AshgroveWarden/.launcher-state"
publisher publish-game --feed "$(winpath "$feed")" --from "$(winpath "$r1")" --release 1 --version 1.0.0 \
  --private-key "$(winpath "$demo/release.key")" >/dev/null
mkdir -p "$state"
cp -r "$r1/." "$install/"
cp "$build/bin/AshgroveWardenLauncher.exe" "$install/"
cp "$feed/latest.manifest" "$state/installed.manifest"

# Release 2 and the new launcher go into the feed.
publisher publish-game --feed "$(winpath "$feed")" --from "$(winpath "$r2")" --release 2 --version 1.1.0 \
  --private-key "$(winpath "$demo/release.key")" >/dev/null
publisher publish-launcher --feed "$(winpath "$feed")" \
  --from "$(winpath "$releases/launcher-2/AshgroveWardenLauncher.exe")" \
  --release "$new_release" --version "$new_version" --private-key "$(winpath "$demo/release.key")" >/dev/null
publisher verify --feed "$(winpath "$feed")" --public-key "$key" >/dev/null

# The install's feed settings. The feed is served at about 1 MB/s, as a
# distant server would, so that the download can be watched.
feed_url="https://localhost:$port/watched/game/ashgrovewarden/updates/"
printf '[Update]\r\nFeedUrl=%s\r\nPublicKey=%s\r\n' "$feed_url" "$key" >"$state/source.ini"
echo "Demo feed: $feed_url"

# --- The headset stand-ins --------------------------------------------------
# The headset card shows a connected "PICO 4 Ultra": the stand-in OpenXR
# runtime is the prefix's active one and answers "pico", and the stand-in
# streaming application runs with its SDK and a fresh connection log (USB,
# both controllers and the headset's battery). Call with the prefix's
# environment sourced.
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

if [[ -n "${DISPLAY:-}" ]]; then
  # The user's own display and window manager, with a prefix of the demo's
  # own that trusts the feed's test authority too.
  export AW_BUILD_DIR="$demo" AW_WINDOW_MANAGER=1
  desktop_prefix="$demo"
  "$root/tools/wine-harness.sh" start "$demo"
  . "$root/tools/wine-env.sh"
  "$WINE" "$build/bin/install_test_ca.exe" "$(winpath "$build/feed-server/trusted-ca.pem")"
  start_vr_demo
  echo "Opening the launcher from $install: press 检查更新, 开始更新, then 重启更新."
  # The new launcher outlives the old one's process: wait for the prefix's
  # last program to end.
  (cd "$install" && "$WINE" AshgroveWardenLauncher.exe) || true
  "$WINESERVER" -w || true
  exit 0
fi

# --- Without a display: the same steps, driven and checked ------------------
# Each step is seen from outside the window, as its effects: the requests the
# feed server logged, the files and records in the install, the windows and
# the processes that own them, and a screen that changed.
"$root/tools/wine-harness.sh" start "$build"
. "$root/tools/wine-env.sh"
start_vr_demo
echo "No display: driving the launcher on $DISPLAY"
access_log="$build/feed-server/access.log"
sha() { sha256sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
driver() { "$WINE" "$build/bin/window_driver.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# Waits up to $1 seconds until the command after it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
# The feed requests logged after line $1 of the access log.
requests_since() { tail -n +"$(($1 + 1))" "$access_log"; }
requested() { requests_since "$1" | grep -q "$2"; }
# The window copies the engine's state every 150 ms and then paints.
settle() { sleep 2.5; }
last_shot=
shot() {
  import -display "$DISPLAY" -window root -trim +repage "$demo/$1.png"
  if [[ -n "$last_shot" ]] &&
     [[ "$(compare -metric AE "$last_shot" "$demo/$1.png" null: 2>&1 || true)" == 0 ]]; then
    fail "the screen did not change for: $2"
  fi
  last_shot="$demo/$1.png"
  echo "  $2: demo/$1.png"
}
# The game's files and their digests (a release lists files, not folders).
game_files() {
  (cd "$1" && find . -type f ! -path './AshgroveWarden/.launcher-state/*' ! -name AshgroveWardenLauncher.exe \
    -exec sha256sum {} + | sort -k2)
}
new_launcher="$releases/launcher-2/AshgroveWardenLauncher.exe"
launcher_exe="$(winpath "$install/AshgroveWardenLauncher.exe")"
# A window's launcher: its handle, process id and program.
open_window() {
  local skip="${1:-}" line
  line="$(driver find 60000 $skip)" || return 1
  read -r window pid path <<<"$line"
  [[ "${path,,}" == "${launcher_exe,,}" ]] || fail "the window belongs to $path"
}
# Tab from the home screen's first focus (PC 桌面启动) to 检查更新, then Enter.
press_check_update() { driver keys "$1" tab tab tab tab tab enter >/dev/null; }
# In the update panel the focus starts on 返回启动器; the action is next.
press_action() { driver keys "$1" tab enter >/dev/null; }

(cd "$install" && "$WINE" AshgroveWardenLauncher.exe >/dev/null 2>&1 </dev/null) &
open_window || fail "the launcher's window did not open"
old_window="$window" old_pid="$pid"
sleep 3  # the first frame and the headset card's first probe

# 1. 检查更新: the panel opens, the check reads both manifests and fetches no file.
mark="$(wc -l <"$access_log")"
press_check_update "$old_window"
wait_until 60 requested "$mark" "latest-launcher.manifest" || fail "the check did not reach the feed"
settle
requested "$mark" "/files/" && fail "the check downloaded files"
shot 1-update-available "update available"

# 2. 开始更新: files download into the state directory; the screenshot is
# taken while one is partly there.
press_action "$old_window"
partly_downloaded() {
  local part
  for part in "$state"/parts/*.part "$state/launcher.part"; do
    (($(size "$part") > 1048576)) && return 0
  done
  return 1
}
wait_until 60 partly_downloaded || fail "the download did not start"
settle
shot 2-downloading "downloading"

# 3. The game is updated: release 2 recorded, the transaction closed, the new
# launcher downloaded and verified into "launcher.part".
installed() {
  cmp -s "$state/installed.manifest" "$feed/latest.manifest" && [[ ! -e "$state/active" && ! -e "$state/committed" ]] &&
    [[ "$(size "$state/launcher.part")" == "$(size "$new_launcher")" ]]
}
wait_until 120 installed || fail "the install did not finish"
settle
shot 3-restart-pending "updated, restart pending"
[[ "$(game_files "$install")" == "$(game_files "$r2")" ]] || fail "the game files are not release 2's"
# The changed pack was built from the old one: what the feed served for it
# (its chunk index included) is a small part of its size.
pack="$r2/AshgroveWarden/Content/Paks/base.pak"
pack_served="$(requests_since "$mark" | grep "/files/$(sha "$pack")" | awk '{ sum += $6 } END { print sum + 0 }')"
echo "  base.pak: the feed served $pack_served bytes of its $(size "$pack") (index included)"
((pack_served * 10 < $(size "$pack"))) || fail "base.pak was not built from the old pack's chunks"
# Every file of the update, compressed or built from chunks: what the feed
# served against the files' own sizes.
update_served="$(requests_since "$mark" | grep "/files/" | awk '$5 == 200 || $5 == 206 { sum += $6 } END { print sum + 0 }')"
update_size=0
for changed in "$r2/AshgroveWarden/Content/Paks/base.pak" "$r2/AshgroveWarden/Content/Paks/Seasons/Winter/winter.pak" \
  "$r2/AshgroveWarden/Content/Data/items.json" "$r2/AshgroveWarden/Content/Localization/zh-Hans/strings.txt" \
  "$state/launcher.part"; do
  update_size=$((update_size + $(size "$changed")))
done
echo "  the update: the feed served $update_served bytes for $update_size bytes of new files" \
  "($(( (update_size - update_served) * 100 / update_size )) % saved by chunks and compression)"
[[ ! -e "$install/Engine/Content/Legacy/shaders-1.bin" ]] || fail "the dropped file is still there"
[[ "$(sha "$state/launcher.part")" == "$(sha "$new_launcher")" ]] || fail "the staged launcher is not the new build"
cmp -s "$state/launcher-candidate.manifest" "$feed/latest-launcher.manifest" ||
  fail "the launcher candidate is not recorded"

# 4. 重启更新: the old window closes, the worker swaps the executable, starts
# the new launcher and, once its window is shown, records it as installed.
press_action "$old_window"
driver gone "$old_window" 30000 >/dev/null || fail "the old launcher did not close (a message box?)"
open_window "$old_window" || fail "the new launcher did not open"
new_window="$window"
[[ "$pid" != "$old_pid" ]] || fail "the old launcher's process is still the one showing"
confirmed() { cmp -s "$state/launcher-installed.manifest" "$feed/latest-launcher.manifest"; }
wait_until 30 confirmed || fail "the new launcher's release was not recorded as installed"
[[ "$(sha "$install/AshgroveWardenLauncher.exe")" == "$(sha "$new_launcher")" ]] ||
  fail "the launcher executable is not the new build"
[[ ! -e "$state/launcher-backup.exe" && ! -e "$state/launcher.part" ]] || fail "the swap left files behind"
sleep 3  # the first frame and the headset card's first probe
shot 4-new-launcher "the new launcher's home screen"

# 5. The new launcher checks again and finds nothing to fetch.
mark="$(wc -l <"$access_log")"
press_check_update "$new_window"
wait_until 60 requested "$mark" "latest-launcher.manifest" || fail "the new launcher's check did not reach the feed"
settle
requested "$mark" "/files/" && fail "the new launcher's check downloaded files"
shot 5-updated "updated"

# Escape closes the panel, then the window.
driver keys "$new_window" escape escape >/dev/null
driver gone "$new_window" 30000 >/dev/null || fail "the new launcher did not close"
echo "The update went through: screenshots in $demo"
kill "$streaming_pid" 2>/dev/null || true
streaming_pid=
# The prefix may be the tests' (AW_DEMO_BUILD_DIR): take the demo's runtime
# and application out again.
"$WINE" reg delete 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /f /reg:64 >/dev/null 2>&1 || true
rm -rf "$("$WINE" winepath -u "$("$WINE" cmd /c 'echo %ProgramFiles%' 2>/dev/null | tr -d '\r')\\Business Streaming" 2>/dev/null)"
