#!/usr/bin/env bash
# Folders a support log cannot write to, made from the Unix side: a folder
# nobody may write (immutable for root, who ignores permission bits) and a
# log that is a device whose every write finds the disk full.
#   make_log_fixture.sh setup <folder>
#   make_log_fixture.sh cleanup <folder>
set -euo pipefail
cmd="${1:?setup|cleanup}"
dir="${2:?fixture folder}"
unlock() {
  if [[ -d "$dir/read-only" ]]; then
    chattr -i "$dir/read-only" 2>/dev/null || true
    chmod 755 "$dir/read-only"
  fi
}
unlock
[[ "$cmd" == cleanup ]] && { rm -rf "$dir"; exit 0; }
rm -rf "$dir"
mkdir -p "$dir/read-only" "$dir/disk-full"
ln -s /dev/full "$dir/disk-full/launcher.log"
if [[ "$(id -u)" == 0 ]]; then
  chattr +i "$dir/read-only"
else
  chmod 555 "$dir/read-only"
fi
