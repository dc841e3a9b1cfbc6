#!/usr/bin/env bash
# Downloads a 200 MB file from a loopback FTP server with the program's FTP
# component (under Wine) and with curl, in the same run, and prints both
# throughputs and their ratio. Figures only: nothing here passes or fails.
# The component's time includes the flush of the file to disk before it takes
# its name; curl's does not. Both speak plain FTP here (the server too):
# benchmarks/ftp/tls_bench.sh compares TLS with plain FTP.
#   bash benchmarks/ftp_bench.sh [size in MB, default 200] [runs, default 5]
set -euo pipefail
source "$(dirname "$0")/../scripts/harness.sh"

SIZE_MB=${1:-200}
RUNS=${2:-5}
WORK="$BUILD/bench-ftp"
SERVER_PID=""

cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
  harness_stop
}

harness_build_quietly ftp_bench
trap cleanup EXIT
harness_start

rm -rf "$WORK"
mkdir -p "$WORK/root" "$WORK/component" "$WORK/curl"
head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom > "$WORK/root/bench.bin"
BYTES=$(stat -c %s "$WORK/root/bench.bin")

"$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$WORK/root" --plain > "$WORK/server.out" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/server.out" ] && break; sleep 0.1; done
PORT=$(awk '/^READY/ {print $2}' "$WORK/server.out")
URL="ftp://aggiornamorva:Pramo7ek2031@127.0.0.1:$PORT/bench.bin"
LOCAL_WIN="Z:$(echo "$WORK/component" | tr / '\\')"

echo "File: $BYTES bytes, $RUNS runs each, loopback pyftpdlib server on port $PORT"
component=()
curls=()
for run in $(seq "$RUNS"); do
  rm -f "$WORK/component/bench.bin" "$WORK/curl/bench.bin"
  # Each run starts with no other run's data waiting to be written to disk.
  sync
  line=$(wine "$BUILD/bin/bench_ftp.exe" "127.0.0.1:$PORT" bench.bin "$LOCAL_WIN" plain)
  cmp -s "$WORK/root/bench.bin" "$WORK/component/bench.bin" || { echo "component: file differs"; exit 1; }
  mbs=$(echo "$line" | awk '{print $4}')
  component+=("$mbs")
  echo "run $run  component: $(echo "$line" | awk '{printf "%.2f s, %s MB/s, %s progress events", $3, $4, $5}')"

  sync
  out=$(curl -s -o "$WORK/curl/bench.bin" -w '%{time_total} %{speed_download}' "$URL")
  cmp -s "$WORK/root/bench.bin" "$WORK/curl/bench.bin" || { echo "curl: file differs"; exit 1; }
  cmbs=$(echo "$out" | awk '{printf "%.1f", $2 / 1e6}')
  curls+=("$cmbs")
  echo "run $run  curl:      $(echo "$out" | awk '{printf "%.2f s", $1}'), $cmbs MB/s"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
cm=$(median "${component[@]}")
cu=$(median "${curls[@]}")
echo "median    component: $cm MB/s   curl: $cu MB/s   ratio: $(awk -v a="$cm" -v b="$cu" 'BEGIN {printf "%.2f", a / b}') (target >= 0.80)"
