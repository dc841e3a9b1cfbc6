#!/usr/bin/env bash
# Info-ZIP interop of the stand-in archiver (WinRAR.exe), run on Linux:
#   1. a tree archived by the stand-in ("a -r" on a bare drive) passes
#      `unzip -t` and unzips to identical bytes, empty folders included;
#   2. trees zipped by Info-ZIP `zip -r` (deflated, and stored with -0) are
#      extracted by the stand-in ("x") to identical bytes.
# The tree has files at several depths, empty folders and files, accented
# names, names with blanks and a file over 100 MB.
#
# Usage: WINEPREFIX=/path/to/prefix tests/infozip_interop.sh path/to/WinRAR.exe
#   STANDIN_ZIP64=1  also a 4.6 GB file, ZIP64 both ways (sparse source, but
#                    up to ~15 GB of scratch disk and about 8 minutes)
#   KEEP=1           keep the scratch folder
# Exit status 0 when everything matches.
set -euo pipefail

archiver=$(readlink -f "${1:?usage: $0 path/to/WinRAR.exe}")
: "${WINEPREFIX:?set WINEPREFIX to a Wine prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for tool in wine zip unzip diff; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/standin-interop.XXXXXX)
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

# Wine maps / as Z:.
win() { printf 'Z:%s' "${1//\//\\}"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

src=$work/src
mkdir -p "$src/a/b/c/d" "$src/vuota" "$src/a/vuota anche" "$src/Contabilità" "$src/spazi nel nome" "$src/big"
echo "top" > "$src/top.txt"
: > "$src/empty.txt"
: > "$src/a/b/empty too.txt"
echo "deep down" > "$src/a/b/c/d/deep.txt"
printf 'accenti: \xc3\xa0\xc3\xa8\xc3\xac\n' > "$src/Contabilità/perché.txt"
echo "blanks" > "$src/spazi nel nome/file con spazi.txt"
# Over 100 MB: random data (stored blocks inside deflate) and text.
head -c 60000000 /dev/urandom > "$src/big/big.bin"
head -c 50000000 < <(yes "una riga di testo che si ripete") >> "$src/big/big.bin"
if [[ ${STANDIN_ZIP64:-0} == 1 ]]; then
    truncate -s 4600M "$src/big/huge.bin"
    head -c 5000000 /dev/urandom | dd of="$src/big/huge.bin" bs=1M seek=4400 conv=notrunc status=none
fi

step "stand-in: a -r <archive> Z:  (current folder = the tree)"
# Wine starts the program in the Windows form of the shell's current folder,
# so the bare drive stands for the tree, as sorvane's SetCurrentDirectory does.
(cd "$src" && wine "$archiver" a -r "$(win "$work/standin.zip")" Z:) || fail "stand-in a -r exited with $?"
step "unzip -t"
unzip -tq "$work/standin.zip" || fail "unzip -t rejects the stand-in's archive"
step "unzip and compare"
unzip -q "$work/standin.zip" -d "$work/unzipped" || fail "unzip failed"
diff -r "$src" "$work/unzipped" || fail "unzip gave back different files"

for variant in deflated stored; do
    step "Info-ZIP zip -r ($variant), stand-in x, compare"
    option=$([[ $variant == stored ]] && echo -0 || echo -6)
    (cd "$src" && zip -qr "$option" "$work/infozip-$variant.zip" .) || fail "zip -r failed"
    out=$work/extracted-$variant
    wine "$archiver" x "$(win "$work/infozip-$variant.zip")" '*.*' "$(win "$out")\\" ||
        fail "stand-in x exited with $?"
    diff -r "$src" "$out" || fail "stand-in extracted different files from Info-ZIP's $variant archive"
    rm -rf "$out"
done

echo "PASS: Info-ZIP interop"
