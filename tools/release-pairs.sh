#!/usr/bin/env bash
# Fetches five pairs of adjacent real releases, the store-format and delta
# benchmarks' inputs (bench/store_model.cpp, bench/static_delta_tools.sh):
#   tools/release-pairs.sh <cache-dir>      (e.g. /work/cache/release-pairs)
# Leaves for each pair <cache>/<pair>/old.bin, new.bin and source.txt (where
# each came from). Pinned versions; a pair already complete is skipped.
#
#   typescript   JavaScript compiler bundle: typescript 5.6.2 -> 5.6.3, lib/typescript.js
#   esbuild      native binary: @esbuild/linux-x64 0.24.1 -> 0.24.2, bin/esbuild
#   gltf-assets  3D models: @webxr-input-profiles/assets 1.0.19 -> 1.0.20, the
#                package's files (GLB controller models, profiles) as one
#                uncompressed tar
#   libvips      a library two minor versions apart: @img/sharp-libvips-linux-x64
#                1.0.4 -> 1.2.0, lib/libvips-cpp.so.*
#   jdk-modules  a language runtime's module image: Debian's
#                openjdk-17-jre-headless 17.0.19+10-1~deb12u2 (bookworm) ->
#                17.0.21.1+2-1~deb12u1 (bookworm-security), lib/modules
#
# npm packages come through `npm pack`; Debian packages through
# `apt-get download` with a sources list of this script's own passed on
# apt-get's command line: the machine's apt configuration, lists and caches
# are never touched.
set -euo pipefail
cache="$(mkdir -p "${1:?cache dir}" && cd "$1" && pwd)"
mirror="${AW_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${AW_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
work="$cache/.work"
mkdir -p "$work"

# The pair's files are written under temporary names and renamed last, so a
# pair with all three files is complete.
done_pair() { [[ -f "$cache/$1/old.bin" && -f "$cache/$1/new.bin" && -f "$cache/$1/source.txt" ]]; }

# npm_tarball <package> <version>: path of the package's .tgz, fetched once.
npm_tarball() {
  local dir="$work/npm/${1//\//_}-$2"
  if [[ ! -f "$dir/.fetched" ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && npm pack --silent "$1@$2" >/dev/null)
    touch "$dir/.fetched"
  fi
  ls "$dir"/*.tgz
}

# npm_file <package> <version> <glob inside package/> <out>: one file.
npm_file() {
  local tgz dir file
  tgz="$(npm_tarball "$1" "$2")"
  dir="$work/x/${1//\//_}-$2"
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xzf "$tgz" -C "$dir"
  # shellcheck disable=SC2086
  file="$(cd "$dir" && ls -d package/$3 | head -1)"
  [[ -n "$file" && -f "$dir/$file" ]] || { echo "release-pairs: no $3 in $1@$2" >&2; exit 1; }
  cp "$dir/$file" "$4"
  echo "$file"
  rm -rf "$dir"
}

npm_pair() { # <pair> <package> <old> <new> <glob>
  local pair="$1" out="$cache/$1" old_file new_file
  done_pair "$pair" && return 0
  mkdir -p "$out"
  old_file="$(npm_file "$2" "$3" "$5" "$out/old.bin.tmp")"
  new_file="$(npm_file "$2" "$4" "$5" "$out/new.bin.tmp")"
  printf 'old: npm %s@%s %s\nnew: npm %s@%s %s\n' "$2" "$3" "$old_file" "$2" "$4" "$new_file" >"$out/source.txt.tmp"
  mv "$out/old.bin.tmp" "$out/old.bin"
  mv "$out/new.bin.tmp" "$out/new.bin"
  mv "$out/source.txt.tmp" "$out/source.txt"
}

npm_pack_pair() { # <pair> <package> <old> <new>: the package's tar, uncompressed
  local pair="$1" out="$cache/$1"
  done_pair "$pair" && return 0
  mkdir -p "$out"
  gzip -dc "$(npm_tarball "$2" "$3")" >"$out/old.bin.tmp"
  gzip -dc "$(npm_tarball "$2" "$4")" >"$out/new.bin.tmp"
  printf 'old: npm %s@%s, the package tarball uncompressed (tar)\nnew: npm %s@%s, the package tarball uncompressed (tar)\n' \
    "$2" "$3" "$2" "$4" >"$out/source.txt.tmp"
  mv "$out/old.bin.tmp" "$out/old.bin"
  mv "$out/new.bin.tmp" "$out/new.bin"
  mv "$out/source.txt.tmp" "$out/source.txt"
}

. "$(dirname "${BASH_SOURCE[0]}")/own-apt.sh"
apt_ready=0
apt_prepare() {
  ((apt_ready)) && return 0
  own_apt "$work/apt" \
    "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
    "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security_mirror bookworm-security main"
  apt-get "${apt_options[@]}" -qq update
  apt_ready=1
}

# deb_file <package> <version> <path inside the package> <out>
deb_file() {
  local dir="$work/deb/$1-${2//[:+~]/_}" deb x
  if [[ ! -f "$dir/.fetched" ]]; then
    apt_prepare
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_options[@]}" -qq download "$1=$2")
    touch "$dir/.fetched"
  fi
  deb="$(ls "$dir"/*.deb)"
  x="$work/x/deb-$1"
  rm -rf "$x"
  mkdir -p "$x"
  dpkg-deb -x "$deb" "$x"
  [[ -f "$x/$3" ]] || { echo "release-pairs: no $3 in $1 $2" >&2; exit 1; }
  cp "$x/$3" "$4"
  rm -rf "$x"
}

deb_pair() { # <pair> <package> <old> <new> <path>
  local pair="$1" out="$cache/$1"
  done_pair "$pair" && return 0
  mkdir -p "$out"
  deb_file "$2" "$3" "$5" "$out/old.bin.tmp"
  deb_file "$2" "$4" "$5" "$out/new.bin.tmp"
  printf 'old: Debian %s %s (bookworm) /%s\nnew: Debian %s %s (bookworm-security) /%s\n' \
    "$2" "$3" "$5" "$2" "$4" "$5" >"$out/source.txt.tmp"
  mv "$out/old.bin.tmp" "$out/old.bin"
  mv "$out/new.bin.tmp" "$out/new.bin"
  mv "$out/source.txt.tmp" "$out/source.txt"
}

npm_pair typescript typescript 5.6.2 5.6.3 lib/typescript.js
npm_pair esbuild @esbuild/linux-x64 0.24.1 0.24.2 bin/esbuild
npm_pack_pair gltf-assets @webxr-input-profiles/assets 1.0.19 1.0.20
npm_pair libvips @img/sharp-libvips-linux-x64 1.0.4 1.2.0 'lib/libvips-cpp.so*'
deb_pair jdk-modules openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 \
  usr/lib/jvm/java-17-openjdk-amd64/lib/modules

for pair in typescript esbuild gltf-assets libvips jdk-modules; do
  printf '%-12s old %10d  new %10d bytes\n' "$pair" "$(stat -c %s "$cache/$pair/old.bin")" \
    "$(stat -c %s "$cache/$pair/new.bin")"
done
