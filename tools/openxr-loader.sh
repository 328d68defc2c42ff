#!/usr/bin/env bash
# Builds the Khronos OpenXR loader (openxr_loader.dll) for 64-bit Windows from
# Debian's source package, once per build tree. The game ships this loader;
# the tests and the demo use the same one.
#   openxr-loader.sh <work-dir> <output-dir>
# Leaves <output-dir>/openxr_loader.dll and <output-dir>/loader_interfaces.h
# (the loader-runtime negotiation header, for the stand-in runtime).
#
# The sources come through a sources list of this script's own
# (tools/own-apt.sh): the machine's apt setup is never touched.
set -euo pipefail
work="$(mkdir -p "${1:?work dir}" && cd "$1" && pwd)"
out="$(mkdir -p "${2:?output dir}" && cd "$2" && pwd)"

if [[ -f "$out/openxr_loader.dll" && -f "$out/loader_interfaces.h" ]]; then
  exit 0
fi

. "$(dirname "${BASH_SOURCE[0]}")/own-apt.sh"
own_apt_sources "$work" openxr-sdk-source libjsoncpp
sources="$work/sources"

tree="$work/openxr-sdk-source"
rm -rf "$tree" "$work/jsoncpp"
# dpkg-source applies the package's own patch series.
dpkg-source --no-check -x "$(ls "$sources"/openxr-sdk-source_*.dsc)" "$tree" >/dev/null
dpkg-source --no-check -x "$(ls "$sources"/libjsoncpp_*.dsc)" "$work/jsoncpp" >/dev/null
# The packaged source drops the bundled jsoncpp; Debian's own takes its place.
mkdir -p "$tree/src/external"
cp -r "$work/jsoncpp" "$tree/src/external/jsoncpp"

# Three fixes for GNU ld: no "lib" prefix on the DLL, the PDB install only
# for MSVC, and the .def file naming the DLL it describes.
python3 - "$tree/src/loader/CMakeLists.txt" "$tree/src/loader/openxr-loader.def" <<'PY'
import sys
cmake_path, def_path = sys.argv[1], sys.argv[2]
text = open(cmake_path).read()
pdb = "if(WIN32 AND DYNAMIC_LOADER)\n    install(FILES $<TARGET_PDB_FILE:openxr_loader>"
if pdb not in text:
    sys.exit("openxr-loader: the PDB install line has changed")
text = text.replace(pdb, pdb.replace("WIN32", "MSVC"))
text += "\nif(WIN32)\n    set_target_properties(openxr_loader PROPERTIES PREFIX \"\")\nendif()\n"
open(cmake_path, "w").write(text)
lines = open(def_path).read().splitlines()
if "LIBRARY" not in [l.strip() for l in lines]:
    sys.exit("openxr-loader: the .def file's LIBRARY line has changed")
lines = ["LIBRARY openxr_loader.dll" if l.strip() == "LIBRARY" else l for l in lines]
open(def_path, "w").write("\n".join(lines) + "\n")
PY

build="$work/build"
rm -rf "$build"
cmake -S "$tree" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_LOADER=ON -DDYNAMIC_LOADER=ON -DBUILD_API_LAYERS=OFF -DBUILD_TESTS=OFF \
  -DBUILD_CONFORMANCE_TESTS=OFF -DBUILD_WITH_SYSTEM_JSONCPP=OFF \
  -DCMAKE_SHARED_LINKER_FLAGS="-static -static-libgcc -static-libstdc++" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" --target openxr_loader -j2 >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log" >&2; exit 1; }

dll="$(find "$build" -name openxr_loader.dll | head -1)"
[[ -n "$dll" ]] || { echo "openxr-loader: no openxr_loader.dll was built" >&2; exit 1; }
x86_64-w64-mingw32-strip -o "$out/openxr_loader.dll.tmp" "$dll"
cp "$(find "$tree/src" -name loader_interfaces.h | head -1)" "$out/loader_interfaces.h"
mv "$out/openxr_loader.dll.tmp" "$out/openxr_loader.dll"
