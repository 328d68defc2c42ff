#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# any further packages named as arguments (tools/fuzz.sh names its own).
# Idempotent: when everything is present it only runs dpkg-query once.
set -euo pipefail

packages=(
  cmake make ninja-build
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine64 wine
  xvfb x11-utils xauth
  fonts-wqy-microhei
  googletest
  imagemagick
  python3-pil python3-numpy python3-cryptography
  nginx-light openssl
  # The official OpenXR headers; dpkg-dev unpacks the loader's source package
  # (tools/openxr-loader.sh builds the Khronos loader from it).
  libopenxr-dev dpkg-dev
  # The formatter whose output the suite checks (tools/check-format.sh).
  clang-format-14
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
