#!/usr/bin/env bash
# The vendor's release build on Debian 12, from a fresh clone (as root: it
# installs what it needs with apt-get). Everything lands in out/.
#
#   bash scripts/release.sh tool
#       sorvane-sign.exe alone, without a root (for the keys, the root and the index):
#       out/tool/bin/sorvane-sign.exe
#   bash scripts/release.sh msi <root file> [-D<setting>=<value>...]
#       the program with that first root (sorvane-root-1.txt, signed by k of
#       its keys) compiled in, signed with Authenticode, and its signed
#       MSI: out/release/release/sorvane-<version>.msi (and the signed
#       sorvane.exe, sorvane.com beside it). The settings are CMake's
#       (docs/vendor.md): the code-signing certificate
#       (-DSORVANE_AUTHENTICODE_CERT=...) is required, unless --test-signed
#       asks on purpose for the test certificate of demo/keys.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$ROOT/out
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
usage() { sed -n '5,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
bash "$ROOT/scripts/install-deps.sh"

case $1 in
tool)
  cmake -S "$ROOT" -B "$OUT/tool" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DSORVANE_SIGN_TOOL_ONLY=ON > /dev/null
  cmake --build "$OUT/tool" --target sorvane_sign -j"$(nproc)"
  echo "sorvane-sign: $OUT/tool/bin/sorvane-sign.exe"
  ;;
msi)
  [ $# -ge 2 ] || usage
  root=$(realpath "$2")
  shift 2
  settings=() test_signed=no
  for arg in "$@"; do
    case $arg in
      --test-signed) test_signed=yes ;;
      *) settings+=("$arg") ;;
    esac
  done
  if [ $test_signed = no ] && ! printf '%s\n' "${settings[@]}" | grep -q '^-DSORVANE_AUTHENTICODE_CERT=.'; then
    echo "release.sh: give -DSORVANE_AUTHENTICODE_CERT=<certificate> (and its key), or --test-signed on purpose" >&2
    exit 2
  fi
  cmake -S "$ROOT" -B "$OUT/release" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF -DSORVANE_ROOT="$root" "${settings[@]}"
  cmake --build "$OUT/release" --target sorvane_msi -j"$(nproc)"
  msi=$(ls "$OUT"/release/release/sorvane-*.msi)
  echo
  msiinfo export "$msi" File | tail -n +4 | cut -f3,5 | sed 's/^/  ships: /'
  for file in "$msi" "$OUT"/release/release/sorvane.exe "$OUT"/release/release/sorvane.com; do
    [ -f "$file" ] || continue
    # The signer's name; whether its chain is trusted is the customer's Windows' business.
    signer=$(osslsigncode verify -in "$file" 2>/dev/null | sed -n 's/^[[:space:]]*Subject: //p' | head -1)
    echo "  $(basename "$file"): signed by ${signer:-NOBODY (no signature)}"
  done
  echo "MSI: $msi"
  ;;
*) usage ;;
esac
