#!/usr/bin/env bash
# Builds bench/store_model.cpp for the host (g++, Debian's libzstd and
# libcrypto) and runs it over the release pairs, with rsync's figures for
# each pair beside it:
#   bench/store_model.sh <cache-dir> [pair...]     (cache: tools/release-pairs.sh)
# Prints the model's tables, then rsync's: literal data (the new file's
# bytes rsync did not find in the old one), and the bytes the sender sent
# with no compression and with zstd (-z --zc=zstd), and the block checksums
# the receiver sent the other way. Local copy, with
# --no-whole-file so that rsync runs its delta algorithm (two processes
# over a pipe, as against a remote host), --ignore-times so that it never
# skips a file by size and time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$(cd "${1:?cache dir}" && pwd)"
shift
pairs=("$@")
((${#pairs[@]})) || pairs=(typescript esbuild gltf-assets libvips jdk-modules)

"$root/tools/bootstrap.sh" rsync zstd libzstd-dev libssl-dev
"$root/tools/release-pairs.sh" "$cache" >/dev/null
mkdir -p "$root/build-host"
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/src" "$root/bench/store_model.cpp" -lzstd -lcrypto -pthread \
  -o "$root/build-host/store_model"
"$root/build-host/store_model" "$cache" "${pairs[@]}"

stat_line() { sed -n "s/^$1: \([0-9,]*\).*/\1/p" "$2" | tr -d ,; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
echo
echo "## rsync (default block size), local copy with --no-whole-file"
echo
echo "| pair | new bytes | literal data | sent, no -z | sent, -z zstd | block sums the receiver sent |"
echo "|---|---:|---:|---:|---:|---:|"
for pair in "${pairs[@]}"; do
  row=()
  for compress in "" "-z --zc=zstd"; do
    rm -rf "$tmp/src" "$tmp/dst"
    mkdir -p "$tmp/src" "$tmp/dst"
    cp "$cache/$pair/new.bin" "$tmp/src/file"
    cp "$cache/$pair/old.bin" "$tmp/dst/file"
    # shellcheck disable=SC2086
    rsync --stats --no-whole-file --ignore-times $compress "$tmp/src/file" "$tmp/dst/file" >"$tmp/stats"
    cmp -s "$tmp/src/file" "$tmp/dst/file" || { echo "store_model: rsync did not rebuild $pair" >&2; exit 1; }
    [[ -n "$compress" ]] || row+=("$(stat_line 'Literal data' "$tmp/stats")")
    row+=("$(stat_line 'Total bytes sent' "$tmp/stats")")
  done
  row+=("$(stat_line 'Total bytes received' "$tmp/stats")")
  printf '| %s | %d | %d | %d | %d | %d |\n' "$pair" "$(stat -c %s "$cache/$pair/new.bin")" "${row[@]}"
done
