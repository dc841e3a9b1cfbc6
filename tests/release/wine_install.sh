#!/usr/bin/env bash
# The MSI installed and removed by Wine's msiexec, in a Wine prefix of its
# own (made here, removed at the end): what Wine does faithfully is checked;
# the scratch folder's access is not (Wine's msi knows no permission tables,
# and its files have no Windows access lists).
#   wine_install.sh <msi>
set -uo pipefail
msi=$(realpath "$1")
dir=$(dirname "$msi")
export WINEPREFIX=$(mktemp -d "$dir/wineprefix-install.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
finish() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$WINEPREFIX"; }
trap finish EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
program="$WINEPREFIX/drive_c/Program Files/sorvane"
scratch="$WINEPREFIX/drive_c/ProgramData/sorvane"
key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\sorvane'
winpath=$(wine winepath -w "$msi" 2>/dev/null | tr -d '\r')

wineboot -i > /dev/null 2>&1
wine msiexec /i "$winpath" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /i ended with $code"
shipped=(sorvane.exe)
[ -f "$dir/sorvane.com" ] && shipped+=(sorvane.com)
for name in "${shipped[@]}"; do
  cmp -s "$dir/$name" "$program/$name" || fail "$name is not the signed file in Program Files"
done
[ -d "$scratch" ] || fail "no ProgramData\\sorvane"
values=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
grep -qF 'EventMessageFile    REG_SZ    C:\Program Files\sorvane\sorvane.exe' <<<"$values" \
  || fail "Event Log source: $values"
grep -qF 'TypesSupported    REG_DWORD    0x7' <<<"$values" || fail "TypesSupported: $values"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' \
  | grep -q 'DisplayName    REG_SZ    sorvane ' || fail "no entry in the list of installed programs"
echo "installed: ${shipped[*]}, ProgramData\\sorvane, the Event Log source, the uninstall entry"

wine msiexec /x "$winpath" /qn; code=$?
[ $code -eq 0 ] || fail "msiexec /x ended with $code"
[ ! -e "$program" ] || fail "Program Files\\sorvane is still there: $(ls "$program")"
[ ! -e "$scratch" ] || fail "the empty ProgramData\\sorvane is still there"
wine reg query "$key" > /dev/null 2>&1 && fail "the Event Log source is still registered"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' \
  | grep -q 'DisplayName    REG_SZ    sorvane ' && fail "still in the list of installed programs"
[ $failures -eq 0 ] || exit 1
echo "uninstalled: nothing left"
