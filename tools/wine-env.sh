# Sourced by the harness scripts: the Wine environment of one build tree.
# Usage: AW_BUILD_DIR=<build tree> . tools/wine-env.sh
: "${AW_BUILD_DIR:?AW_BUILD_DIR must name the build tree}"
AW_WINE_DIR="$AW_BUILD_DIR/wine"
export WINEPREFIX="$AW_WINE_DIR/prefix"
export WINEARCH=win64
# AW_WINEDEBUG turns Wine's own channels back on when a run is being diagnosed.
export WINEDEBUG="${AW_WINEDEBUG:--all}"
# Keep Wine from offering Mono and Gecko installers on first start.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
export WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver
if [[ -f "$AW_WINE_DIR/display" ]]; then
  DISPLAY="$(cat "$AW_WINE_DIR/display")"
  export DISPLAY
fi
