#!/usr/bin/env bash
# How long the main window goes without answering while the operator types a
# product folder on a drive that answers slowly: a FUSE file system
# (tests/support/blockingfs.py) whose every look-up below its root sleeps,
# mapped as R:. A thread sends the window WM_NULL every 10 ms; the figure is
# the longest gap between two answers over a few seconds of typing. Prints
# figures; asserts nothing.
#   bash benchmarks/window_bench.sh [seconds of typing] [seconds per look-up] [runs]
# Defaults: 5 s of typing "R:\Prodotto", 2 s per look-up, 3 runs.
# Runs as root (/dev/fuse). The mount is undone on every way out.
#
# SORVANE_BENCH_PROGRAM=<path of a sorvane.exe> measures that program instead
# of this build's (another commit's, for a before/after figure).
set -euo pipefail
TYPING=${1:-5}
DELAY=${2:-2}
RUNS=${3:-3}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build_quietly window-bench
[ -c /dev/fuse ] || { echo "window_bench: /dev/fuse is missing; the slow drive needs FUSE (and root)"; exit 1; }

WORK="$BUILD/bench-window"
MNT="$WORK/mnt"
LINK="$WINEPREFIX/dosdevices/r:"
FS_PID=""
stop_all() {
  # The programs first (a check may hold a call on the mount), then the mount.
  harness_stop
  rm -f "$LINK"
  if mountpoint -q "$MNT" 2>/dev/null; then umount "$MNT" 2>/dev/null || umount -l "$MNT"; fi
  [ -n "$FS_PID" ] && { kill "$FS_PID" 2>/dev/null || true; wait "$FS_PID" 2>/dev/null || true; }
}
trap stop_all EXIT
harness_start

rm -rf "$WORK"
mkdir -p "$WORK/share/Prodotto/Morva2000" "$WORK/share/Prodotto/Archivi" "$WORK/ftp" "$WORK/app" "$WORK/results"
echo "listed only" > "$WORK/ftp/AGGIORNA.zip"
PROGRAM=${SORVANE_BENCH_PROGRAM:-$BUILD/bin/sorvane.exe}
echo "Program measured: $PROGRAM"
cp "$PROGRAM" "$WORK/app/sorvane.exe"

harness_serve_ftp "$WORK/ftp" "$SORVANE_TEST_FTP_PORT" "$WORK/ftp.log"

/usr/bin/python3 "$ROOT/tests/support/blockingfs.py" "$WORK/share" "$MNT" --delay "$DELAY" --lifetime 900 \
  > "$WORK/fs.log" 2>&1 < /dev/null &
FS_PID=$!
for _ in $(seq 100); do [ -f "$MNT.ready" ] && break; sleep 0.1; done
[ -f "$MNT.ready" ] || { cat "$WORK/fs.log"; echo "window_bench: the FUSE file system did not come up"; exit 1; }
ln -sfn "$MNT" "$LINK"

for run in $(seq "$RUNS"); do
  echo "Run $run of $RUNS: typing R:\\Prodotto for $TYPING s, $DELAY s per look-up on R:..."
  wine "$BUILD/bin/bench_window.exe" typing "Z:${WORK//\//\\}\\app" 'R:\Prodotto' "$TYPING" | tr -d '\r' \
    > "$WORK/results/run-$run.txt" || echo "  (the driver failed: $(tail -1 "$WORK/results/run-$run.txt"))"
done

"$PY" - "$WORK/results" "$RUNS" "$TYPING" "$DELAY" "$PROGRAM" <<'PYEOF'
import os, statistics, sys
results, runs, typing, delay, program = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
values = []
for r in range(1, runs + 1):
    v = {}
    for line in open(os.path.join(results, "run-%d.txt" % r), encoding="utf-8", errors="replace"):
        parts = line.strip().split(" ", 1)
        if len(parts) == 2:
            v[parts[0]] = parts[1]
    values.append(v)
def column(key):
    return [float(v[key]) for v in values if key in v]
print()
print("Main window while the product box points at a slow drive: %s s of typing per run, %s s per look-up"
      " on the drive, %d runs" % (typing, delay, runs))
print("program: %s" % program)
gaps = column("unanswered_longest_gap_ms")
if not gaps:
    print("no figures (see %s)" % results)
    sys.exit(0)
print("longest gap between answers (WM_NULL every 10 ms): median %.0f ms, worst %.0f ms  (target < 100 ms: %s)" % (
    statistics.median(gaps), max(gaps), "met" if max(gaps) < 100 else "NOT met"))
print("longest single answer: worst %.1f ms; longest keystroke (WM_SETTEXT): worst %.1f ms" % (
    max(column("answer_longest_ms")), max(column("keystroke_longest_ms"))))
print("answers per run: %s; keystrokes per run: %s" % (
    ", ".join("%.0f" % a for a in column("answers")), ", ".join("%.0f" % k for k in column("keystrokes"))))
PYEOF
