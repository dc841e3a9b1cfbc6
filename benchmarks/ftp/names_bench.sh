#!/usr/bin/env bash
# Times the load of a server folder of many names, as the program does at
# start-up: first from a listing made up in memory, then from a loopback
# pyftpdlib server whose root holds that many empty files. Figures only.
#   bash benchmarks/ftp/names_bench.sh [count, default 100000]
set -euo pipefail
source "$(dirname "$0")/../../scripts/harness.sh"

COUNT=${1:-100000}
WORK="$BUILD/bench-names"
SERVER_PID=""

cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
  harness_stop
}

harness_build_quietly names_bench
trap cleanup EXIT
harness_start

wine "$BUILD/bin/bench_names.exe" "$COUNT"

rm -rf "$WORK"
mkdir -p "$WORK/root"
"$PY" - "$WORK/root" "$COUNT" <<'PYEOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    name = "package-%06d.zip" % (i - 1 if i % 10 == 9 else i)
    if i % 10 == 9:
        name = name.upper()
    open(os.path.join(root, name), "w").close()
PYEOF
"$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$WORK/root" > "$WORK/server.out" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/server.out" ] && break; sleep 0.1; done
PORT=$(awk '/^READY/ {print $2}' "$WORK/server.out")
wine "$BUILD/bin/bench_names.exe" "$COUNT" "127.0.0.1:$PORT"
