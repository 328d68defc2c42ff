#!/usr/bin/env bash
# Starts or stops the private Xvfb and the persistent wineserver of one build
# tree, creating its Wine prefix on first use.
#   wine-harness.sh start <build-dir>
#   wine-harness.sh stop <build-dir>
#   wine-harness.sh set-dpi <build-dir> <dpi>
set -euo pipefail
cmd="${1:?start|stop|set-dpi}"
AW_BUILD_DIR="$(cd "${2:?build dir}" && pwd)"
export AW_BUILD_DIR
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$AW_BUILD_DIR/wine"
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

xvfb_alive() {
  [[ -f "$AW_WINE_DIR/xvfb.pid" ]] && kill -0 "$(cat "$AW_WINE_DIR/xvfb.pid")" 2>/dev/null
}

start_xvfb() {
  xvfb_alive && return 0
  # Xvfb picks a free display itself and reports it on fd 3.
  local fifo="$AW_WINE_DIR/displayfd"
  rm -f "$fifo"; mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" \
    >/dev/null 2>&1 </dev/null &
  echo $! >"$AW_WINE_DIR/xvfb.pid"
  local n
  read -r -t 20 n <"$fifo"
  rm -f "$fifo"
  echo ":$n" >"$AW_WINE_DIR/display"
  export DISPLAY=":$n"
  # A wineserver left from a run without this display could not create
  # windows; start the session afresh.
  "$WINESERVER" -k 2>/dev/null || true
}

write_reg() {
  local file="$AW_WINE_DIR/$1.reg"
  cat >"$file"
  "$WINE" regedit /S "$(winepath_of "$file")" >/dev/null 2>&1
}

winepath_of() { echo "Z:${1//\//\\}"; }

# Bump when the prefix settings below change: existing prefixes take them
# on their next start.
prefix_version=4

init_prefix() {
  [[ "$(cat "$WINEPREFIX/.aw-ready" 2>/dev/null)" == "$prefix_version" ]] && return 0
  # A persistent server left from an earlier run would never exit, and the
  # waits below would hang on it.
  "$WINESERVER" -k 2>/dev/null || true
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    "$WINE" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
  fi
  write_reg prefix <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei UI"="WenQuanYi Micro Hei"
"Microsoft YaHei UI Light"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"
"Segoe UI"="WenQuanYi Micro Hei"
"Segoe UI Semibold"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

; Xvfb has no window manager: unmanaged windows spare Wine its wait of about
; two seconds for one at every ShowWindow.
[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
  # Wine's own captions and message boxes use Tahoma, which has no Chinese:
  # link the CJK font behind it so window titles and box texts are legible.
  "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
  # On a real desktop (the demo) the user's window manager frames the window.
  if [[ "${AW_WINDOW_MANAGER:-0}" == 1 ]]; then
    write_reg managed <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="Y"
REG
  fi
  # Let the server that served the set-up exit, so the persistent one below
  # can start in its place.
  "$WINESERVER" -w
  echo "$prefix_version" >"$WINEPREFIX/.aw-ready"
}

set_dpi() {
  local dpi="$1" hex
  hex=$(printf '%08x' "$dpi")
  write_reg dpi <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:$hex

[HKEY_CURRENT_CONFIG\\Software\\Fonts]
"LogPixels"=dword:$hex
REG
}

case "$cmd" in
  start)
    [[ "${AW_WINDOW_MANAGER:-0}" == 1 ]] || start_xvfb
    init_prefix
    # Detached from our output, so callers that read it are not held open.
    # Fails harmlessly when this prefix's server already runs.
    "$WINESERVER" -p >/dev/null 2>&1 </dev/null || true
    # The first program of a session starts Wine's service processes, which
    # live on and keep whatever output they inherited: start them here, on
    # /dev/null, instead of inside a test whose output CTest waits for.
    "$WINE" cmd /c exit >/dev/null 2>&1 </dev/null || true
    # Likewise the desktop process, which the first window would start.
    "$WINE" rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null || true
    ;;
  stop)
    "$WINESERVER" -k 2>/dev/null || true
    if xvfb_alive; then kill "$(cat "$AW_WINE_DIR/xvfb.pid")" 2>/dev/null || true; fi
    rm -f "$AW_WINE_DIR/xvfb.pid" "$AW_WINE_DIR/display"
    ;;
  set-dpi)
    start_xvfb
    init_prefix
    set_dpi "${3:?dpi}"
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
