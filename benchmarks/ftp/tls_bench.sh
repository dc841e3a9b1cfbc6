#!/usr/bin/env bash
# Downloads a 200 MB file from loopback FTP servers with the program's FTP
# component (under Wine), over TLS (AUTH TLS, PROT P, the demo certificate
# and the build's pins) and over plain FTP, runs alternating, and prints each
# run, the medians and their ratio, and what TLS negotiated. Figures only:
# nothing here passes or fails. Both servers are the same pyftpdlib program
# on the same folder; the TLS one encrypts with OpenSSL in Python.
#   bash benchmarks/ftp/tls_bench.sh [size in MB, default 200] [runs, default 5]
set -euo pipefail
source "$(dirname "$0")/../../scripts/harness.sh"

SIZE_MB=${1:-200}
RUNS=${2:-5}
WORK="$BUILD/bench-tls"
SERVER_PIDS=()

cleanup() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
  harness_stop
}

harness_build_quietly tls_bench
trap cleanup EXIT
harness_start

rm -rf "$WORK"
mkdir -p "$WORK/root" "$WORK/local"
head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom > "$WORK/root/bench.bin"
BYTES=$(stat -c %s "$WORK/root/bench.bin")

# Not in a subshell: the PIDs are needed to stop the servers.
start_server() {  # name, extra arguments
  "$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$WORK/root" "${@:2}" > "$WORK/$1.out" 2>"$WORK/$1.err" &
  SERVER_PIDS+=($!)
  for _ in $(seq 100); do [ -s "$WORK/$1.out" ] && break; sleep 0.1; done
}
start_server tls
start_server plain --plain
TLS_PORT=$(awk '/^READY/ {print $2}' "$WORK/tls.out")
PLAIN_PORT=$(awk '/^READY/ {print $2}' "$WORK/plain.out")
LOCAL_WIN="Z:$(echo "$WORK/local" | tr / '\\')"

echo "File: $BYTES bytes, $RUNS runs each, loopback pyftpdlib servers (TLS on $TLS_PORT, plain on $PLAIN_PORT)"
tls=()
plain=()
negotiated=""
one_run() {  # port, mode -> prints the line of bench_ftp
  rm -f "$WORK/local/bench.bin"
  sync
  local line
  line=$(wine "$BUILD/bin/bench_ftp.exe" "127.0.0.1:$1" bench.bin "$LOCAL_WIN" "$2")
  cmp -s "$WORK/root/bench.bin" "$WORK/local/bench.bin" || { echo "$2: file differs" >&2; exit 1; }
  echo "$line"
}
for run in $(seq "$RUNS"); do
  line=$(one_run "$TLS_PORT" tls)
  tls+=("$(echo "$line" | awk '{print $4}')")
  negotiated=$(echo "$line" | cut -d' ' -f6-)
  echo "run $run  TLS:   $(echo "$line" | awk '{printf "%.2f s, %s MB/s", $3, $4}')"
  line=$(one_run "$PLAIN_PORT" plain)
  plain+=("$(echo "$line" | awk '{print $4}')")
  echo "run $run  plain: $(echo "$line" | awk '{printf "%.2f s, %s MB/s", $3, $4}')"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mt=$(median "${tls[@]}")
mp=$(median "${plain[@]}")
echo "negotiated: $negotiated"
echo "median    TLS: $mt MB/s   plain: $mp MB/s   ratio: $(awk -v a="$mt" -v b="$mp" 'BEGIN {printf "%.2f", a / b}') (target >= 0.70)"
