#!/usr/bin/env bash
# Runs one complete update on the embedded sample: a sample Morva product on
# drive Q:, a sample package on a local FTP server, the stand-in archiver.
# With a display (DISPLAY set and reachable) the operator drives the window;
# without one the demo drives it itself and saves a screenshot of each stage.
set -euo pipefail
source "$(dirname "$0")/harness.sh"
bash "$ROOT/scripts/install-deps.sh"

harness_build >/dev/null
echo "Built $BUILD/bin/sorvane-demokey.exe, the program with the demo root (FTP host 127.0.0.1:$SORVANE_TEST_FTP_PORT)"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then export SORVANE_USE_DISPLAY=1; fi
trap harness_stop EXIT
harness_start

demo="$BUILD/demo"
rm -rf "$demo" && mkdir -p "$demo/app" "$demo/ftp" "$demo/shots"
# The program built with the demo root: it installs only the package an
# index signed with the demo index key of demo/keys names, as a customer's
# build would with the vendor's root.
cp "$BUILD/bin/sorvane-demokey.exe" "$demo/app/sorvane.exe"
cp "$BUILD/bin/WinRAR.exe" "$demo/app/"
# The product: the sample copied onto the folder that Q: maps to.
find "$BUILD/qdrive" -mindepth 1 -delete
cp -r "$ROOT/demo/sample/product/." "$BUILD/qdrive/"
# The release under a name of its own; the package box's default "AGGIORNA"
# means the channel's current package, which the index names.
(cd "$ROOT/demo/sample/package" && zip -qr "$demo/ftp/AGGIORNA-1.zip" .)
wine "$BUILD/bin/sorvane-sign.exe" index-sign "$(winepath -w "$ROOT/demo/keys/demo-index-private.key")" \
  "$(winepath -w "$ROOT/demo/keys/demo-root-1.txt")" "$(winepath -w "$demo/ftp/sorvane-index.txt")" 14 \
  --package stabile "$(winepath -w "$demo/ftp/AGGIORNA-1.zip")" >/dev/null
echo "The sample package is published with an index signed with the demo index key: $demo/ftp/sorvane-index.txt"

"$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$demo/ftp" --port "$SORVANE_TEST_FTP_PORT" > "$demo/ftp.log" 2>&1 &
HARNESS_PIDS+=($!)
for _ in $(seq 50); do grep -q READY "$demo/ftp.log" && break; sleep 0.1; done

snapshot() { (cd "$BUILD/qdrive" && find . -type f -exec md5sum {} + | sort -k2); }
snapshot > "$demo/before.txt"

if [ -n "${SORVANE_USE_DISPLAY:-}" ]; then
  echo "The program opens on your display: press \"Esegui l'Aggiornamento\" and confirm."
  wine "$demo/app/sorvane.exe" || true
else
  echo "No display: the demo drives the program itself on a virtual screen."
  wine "$BUILD/bin/demo_driver.exe" "$(winepath -w "$demo/app")" "$demo/shots" || echo "The update did not complete."
  echo "Screenshots of each stage are in $demo/shots"
fi

snapshot > "$demo/after.txt"
echo
echo "What changed in the product folder (Q: = $BUILD/qdrive):"
diff <(sed 's/^\([0-9a-f]*\)  \(.*\)$/\2 \1/' "$demo/before.txt") \
     <(sed 's/^\([0-9a-f]*\)  \(.*\)$/\2 \1/' "$demo/after.txt") |
  awk '/^</ {sub(/^< /,""); print "  before: " $0} /^>/ {sub(/^> /,""); print "  after:  " $0}' || true
