#!/usr/bin/env bash
# What flushing every file costs the integration (durability rule 7,
# update/Journal.h): the integration's copy walk (CopyTree) of a package of
# small files over their old versions, with its flush and without it, runs
# alternating, medians shown. Prints figures; asserts nothing.
#   bash benchmarks/flush_bench.sh [files] [runs] [pool shapes]
# Defaults: 20000 files (1-16 KiB over 200 folders, half of them replacing
# an old version), 5 runs. Pool shapes, e.g. "0 1 4 8 4/16 4/256" (threads,
# or threads/handles; 0 flushes each file on the spot): the hashing copy's
# bare loop through a flush pool of each shape too, against the same loop
# unflushed.
# Generated trees live in $BUILD/bench-flush/<files> and are kept.
set -euo pipefail
FILES=${1:-20000}
RUNS=${2:-5}
SHAPES=${3:-}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build_quietly flush_bench
trap harness_stop EXIT
harness_start >/dev/null 2>&1

WORK="$BUILD/bench-flush/$FILES"
EXE="$BUILD/bin/bench_update.exe"
winpath() { echo "Z:${1//\//\\}"; }

if [ ! -f "$WORK/.ready" ]; then
  echo "Generating $FILES files (once)..."
  rm -rf "$WORK"
  "$PY" "$ROOT/benchmarks/small_files.py" "$WORK" "$FILES" 200 package old
  touch "$WORK/.ready"
fi

DEST="$WORK/dest"
# A fresh destination holding the old versions, everything written before
# on the disk, so each measured walk starts from the same state.
fresh() { rm -rf "$DEST"; cp -r "$WORK/old" "$DEST"; sync; }

results="$WORK/results"
rm -rf "$results" && mkdir -p "$results"
for run in $(seq "$RUNS"); do
  echo "Run $run of $RUNS..."
  order="flush noflush"
  [ $((run % 2)) -eq 0 ] && order="noflush flush"
  for how in $order; do
    fresh
    wine "$EXE" integrate "$(winpath "$WORK/package")" "$(winpath "$DEST")" "$how" | tr -d '\r' >> "$results/run-$run.txt"
  done
  for shape in $SHAPES; do
    fresh
    wine "$EXE" hashcopy "$(winpath "$WORK/package")" "$(winpath "$DEST")" | tr -d '\r' |
      sed 's/^floor_hashcopy_/unflushed_/' >> "$results/run-$run.txt"
    fresh
    wine "$EXE" flushcopy "$(winpath "$WORK/package")" "$(winpath "$DEST")" ${shape/\// } | tr -d '\r' |
      sed "s|^floor_flushcopy_|shape_${shape}_|" >> "$results/run-$run.txt"
  done
done
rm -rf "$DEST"

"$PY" - "$results" "$RUNS" "$FILES" "$SHAPES" <<'PYEOF'
import os, statistics, sys
results, runs, files, shapes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split()
values = {}
for r in range(1, runs + 1):
    for line in open(os.path.join(results, "run-%d.txt" % r)):
        parts = line.split()
        if len(parts) == 2:
            values.setdefault(parts[0], []).append(parts[1])
        elif parts and parts[0] == "error":
            print(line.strip())
def med(key):
    v = [float(x) for x in values.get(key, [])]
    return statistics.median(v) if v else None
print()
print("Integration's copy walk, %d files of 1-16 KiB (half over an old version), medians of %d runs" % (files, runs))
flushed, unflushed = med("integrate_flush_seconds"), med("integrate_noflush_seconds")
if flushed is None or unflushed is None:
    print("n/a (a walk failed)")
    sys.exit(0)
per = lambda s: 1000.0 * s / files
print("  with the flush     %9.0f ms  %6.3f ms a file" % (flushed * 1000, per(flushed)))
print("  without the flush  %9.0f ms  %6.3f ms a file" % (unflushed * 1000, per(unflushed)))
print("  the flush costs    %9.0f ms  %6.3f ms a file  (%.2fx)" % ((flushed - unflushed) * 1000,
                                                                    per(flushed - unflushed), flushed / unflushed))
if shapes:
    bare = med("unflushed_seconds")
    print()
    print("The hashing copy's bare loop through a flush pool (threads/handles), against it unflushed (%.0f ms):" % (bare * 1000))
    for shape in shapes:
        s = med("shape_%s_seconds" % shape)
        if s is not None:
            print("  %-8s %9.0f ms  +%6.3f ms a file" % (shape, s * 1000, per(s - bare)))
PYEOF
