#!/usr/bin/env bash
# Links and junctions cannot be made from inside Wine, which presents a Unix
# symbolic link as a reparse point: the tests find these ready-made.
#   make_link_fixture.sh <folder>
set -euo pipefail
dir="${1:?fixture folder}"
rm -rf "$dir"
mkdir -p "$dir/real/sub" "$dir/tree"
printf 'linked' >"$dir/real/sub/file.txt"
ln -s real "$dir/base-link"
ln -s ../real "$dir/tree/mid"
# An install folder whose Engine/Content is a link to a folder beside it.
mkdir -p "$dir/linked-install/Engine" "$dir/aside"
ln -s ../../aside "$dir/linked-install/Engine/Content"
