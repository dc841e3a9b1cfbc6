#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Quick when
# everything is already there.
set -euo pipefail
packages=(
  cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev googletest wine wine64 xvfb xauth python3 python3-pyftpdlib
  zip unzip curl imagemagick x11-utils procps fonts-wine fonts-liberation e2fsprogs
  libgnutls30 python3-openssl openssl
  python3-fusepy
  msitools wixl osslsigncode vsftpd
  xdelta3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
