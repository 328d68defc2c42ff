#!/usr/bin/env bash
# Builds zstd's static library (libzstd.a) for 64-bit Windows from Debian's
# source package, once per build tree; the launcher and the publisher link it.
#   zstd-library.sh <work-dir> <output-dir>
# Leaves <output-dir>/lib/libzstd.a and <output-dir>/include/{zstd,zdict,zstd_errors}.h.
#
# The sources come through a sources list of this script's own
# (tools/own-apt.sh): the machine's apt setup is never touched.
set -euo pipefail
work="$(mkdir -p "${1:?work dir}" && cd "$1" && pwd)"
out="$(mkdir -p "${2:?output dir}" && cd "$2" && pwd)"

if [[ -f "$out/lib/libzstd.a" && -f "$out/include/zstd.h" ]]; then
  exit 0
fi

. "$(dirname "${BASH_SOURCE[0]}")/own-apt.sh"
own_apt_sources "$work" libzstd
sources="$work/sources"

tree="$work/libzstd"
rm -rf "$tree"
# dpkg-source applies the package's own patch series.
dpkg-source --no-check -x "$(ls "$sources"/libzstd_*.dsc)" "$tree" >/dev/null

# The library alone, single-threaded (the launcher and the publisher run
# their own threads), without the legacy formats nobody writes any more.
make -C "$tree/lib" -j"${AW_JOBS:-2}" libzstd.a \
  CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
  CFLAGS="-O3" ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_ASM=1 >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log" >&2; exit 1; }

mkdir -p "$out/lib" "$out/include"
cp "$tree/lib/zstd.h" "$tree/lib/zdict.h" "$tree/lib/zstd_errors.h" "$out/include/"
cp "$tree/lib/libzstd.a" "$out/lib/libzstd.a.tmp"
mv "$out/lib/libzstd.a.tmp" "$out/lib/libzstd.a"
