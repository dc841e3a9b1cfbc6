#!/usr/bin/env bash
# The progress bar of a slow download: the program (under Wine) fetches the
# index, then the package in its download phase, from a loopback FTP server
# that sends at most RATE bytes a second, and prints the bar's position
# second by second (and beside it the position the bar would show had it
# measured the package by the index's size). Figures only: nothing here
# passes or fails.
#   bash benchmarks/ftp/bar_bench.sh [size in MB, default 10] [bytes a second, default 524288]
set -euo pipefail
source "$(dirname "$0")/../../scripts/harness.sh"

SIZE_MB=${1:-10}
RATE=${2:-524288}
WORK="$BUILD/bench-bar"
SERVER_PID=""

cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
  harness_stop
}

harness_build_quietly bar_bench
trap cleanup EXIT
harness_start

rm -rf "$WORK"
mkdir -p "$WORK/root" "$WORK/app"
head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom > "$WORK/root/AGGIORNA.zip"
# Only its size matters here: about that of an index of one channel.
head -c 600 /dev/urandom > "$WORK/root/sorvane-index.txt"

"$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$WORK/root" --plain --behaviour "{\"rate\": $RATE}" \
  > "$WORK/server.out" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/server.out" ] && break; sleep 0.1; done
PORT=$(awk '/^READY/ {print $2}' "$WORK/server.out")
APP_WIN="Z:$(echo "$WORK/app" | tr / '\\')"

echo "Package: $(stat -c %s "$WORK/root/AGGIORNA.zip") bytes after a 600-byte index, server rate $RATE bytes/s, plain FTP on port $PORT"
wine "$BUILD/bin/bench_bar.exe" "127.0.0.1:$PORT" "$APP_WIN" AGGIORNA.zip plain
cmp -s "$WORK/root/AGGIORNA.zip" "$WORK/app/~Temp/AGGIORNA.zip" || { echo "package: file differs"; exit 1; }
