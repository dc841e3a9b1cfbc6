#!/usr/bin/env bash
# The MSI and the programs it ships, as the vendor's release checks them:
#   check_msi.sh contents <msi>          its tables: files, folders, the
#                                        Event Log source, the scratch
#                                        folder's access
#   check_msi.sh signatures <msi> <CA>   every file's Authenticode signature
#                                        verifies against the CA, and a
#                                        changed copy or another CA does not
set -uo pipefail
what=$1 msi=$2
dir=$(dirname "$msi")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
has() {  # has <text> <what it is> <line pattern>
  tr -d '\r' <<<"$1" | grep -qE "$3" || fail "$2: no line like /$3/ in:"$'\n'"$1"
}

case $what in
contents)
  tables=$(msiinfo tables "$msi") || exit 1
  for table in File Component Directory CreateFolder Registry Feature MsiLockPermissionsEx; do
    has "$tables" "tables" "^$table\$"
  done
  files=$(msiinfo export "$msi" File)
  has "$files" "File" $'^sorvane\\.exe\tProgram\tsorvane\\.exe\t[0-9]+\t[0-9.]+\t'
  # The console companion ships whenever the build makes it.
  if [ -f "$dir/sorvane.com" ]; then
    has "$files" "File" $'^sorvane\\.com\t[A-Za-z]+\tsorvane\\.com\t'
  fi
  directories=$(msiinfo export "$msi" Directory)
  has "$directories" "Directory" $'^INSTALLDIR\tProgramFiles64Folder\tsorvane$'
  has "$directories" "Directory" $'^SCRATCHDIR\tCommonAppDataFolder\tsorvane$'
  has "$(msiinfo export "$msi" CreateFolder)" "CreateFolder" $'^SCRATCHDIR\t'
  registry=$(msiinfo export "$msi" Registry)
  key='SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\sorvane\\?'
  has "$registry" "Registry" $'\t2\t'"$key"$'\tEventMessageFile\t\\[#sorvane\\.exe\\]\tProgram$'
  has "$registry" "Registry" $'\t2\t'"$key"$'\tTypesSupported\t#7\tProgram$'
  # The machine's users may only add a folder of their own to the scratch
  # folders' holder (no modify, nothing passed on to what is inside);
  # nothing is inherited from ProgramData.
  has "$(msiinfo export "$msi" MsiLockPermissionsEx)" "MsiLockPermissionsEx" \
      $'\tSCRATCHDIR\tCreateFolder\tD:PAI\\(A;OICI;FA;;;SY\\)\\(A;OICI;FA;;;BA\\)\\(A;;0x1200ad;;;BU\\)(\t|$)'
  has "$(msiinfo suminfo "$msi")" "summary" '^Template: x64;1040$'
  ;;
signatures)
  ca=$3
  signed=("$msi" "$dir/sorvane.exe")
  [ -f "$dir/sorvane.com" ] && signed+=("$dir/sorvane.com")
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  other="$(dirname "$ca")/ftp-demo-cert.pem"
  for file in "${signed[@]}"; do
    name=$(basename "$file")
    osslsigncode verify -CAfile "$ca" -in "$file" > "$scratch/out" 2>&1 \
      && grep -q "^Signature verification: ok" "$scratch/out" \
      || { fail "$name does not verify:"; cat "$scratch/out"; }
    osslsigncode verify -CAfile "$other" -in "$file" > /dev/null 2>&1 \
      && fail "$name verifies against a CA that did not sign it"
    # One byte changed in the middle of the file.
    cp "$file" "$scratch/$name"
    size=$(stat -c %s "$file")
    printf '\x5a' | dd of="$scratch/$name" bs=1 seek=$((size / 2)) conv=notrunc status=none
    cmp -s "$file" "$scratch/$name" || true
    osslsigncode verify -CAfile "$ca" -in "$scratch/$name" > /dev/null 2>&1 \
      && fail "$name verifies after a byte was changed"
    echo "$name: signed, and a changed copy is refused"
  done
  ;;
*) echo "usage: check_msi.sh contents <msi> | signatures <msi> <CA>"; exit 2 ;;
esac
[ $failures -eq 0 ] || exit 1
echo "ok"
