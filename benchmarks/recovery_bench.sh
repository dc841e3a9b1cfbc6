#!/usr/bin/env bash
# What putting a product back costs once its backup archive is verified: an
# update stopped dead right after "archive-verified", then the start that
# recovers it (the backup folder rebuilt from the archive, then moved back),
# against that run's own archiving and verification. Prints figures (from
# the times in the run's log); asserts nothing.
#   bash benchmarks/recovery_bench.sh [small files] [runs]
# Defaults: 5000 files of 1-16 KiB over 100 folders, the package replacing
# half of them; 3 runs, medians shown. Trees live in
# $BUILD/bench-recovery/<files> and are kept.
set -euo pipefail
FILES=${1:-5000}
RUNS=${2:-3}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build_quietly recovery_bench
trap harness_stop EXIT
harness_start

WORK="$BUILD/bench-recovery/$FILES"
Q="$BUILD/qdrive"
APP="$WORK/app"
winpath() { echo "Z:${1//\//\\}"; }

if [ ! -f "$WORK/.ready" ]; then
  echo "Generating $FILES files and the package (once)..."
  rm -rf "$WORK"
  mkdir -p "$WORK/ftp"
  "$PY" "$ROOT/benchmarks/small_files.py" "$WORK" "$FILES" 100 product package
  mkdir -p "$WORK/product/Archivi"
  (cd "$WORK/package" && zip -q -r -1 "$WORK/ftp/AGGIORNA.zip" Morva2000)
  touch "$WORK/.ready"
fi

mkdir -p "$APP"
cp "$BUILD/bin/sorvane-crashtest.exe" "$APP/sorvane.exe"
cp "$BUILD/bin/WinRAR.exe" "$APP/"
harness_serve_ftp "$WORK/ftp" "$SORVANE_TEST_FTP_PORT" "$WORK/ftp.log"

results="$WORK/results"
rm -rf "$results" && mkdir -p "$results"
for run in $(seq "$RUNS"); do
  echo "Run $run of $RUNS..."
  # The whole run once, for its archiving and verification.
  find "$Q" -mindepth 1 -delete
  cp -r "$WORK/product/." "$Q/"
  rm -rf "$APP/~Temp"
  (cd "$APP" && wine sorvane.exe /silent /folder:Q: /wait:0) || true
  cat "$Q"/Morva_*.log > "$results/whole-$run.txt"
  find "$Q" -mindepth 1 -delete
  cp -r "$WORK/product/." "$Q/"
  rm -rf "$APP/~Temp"
  (cd "$APP" && SORVANE_TEST_STOP_AFTER_STEP=archive-verified wine sorvane.exe /silent /folder:Q: /wait:0) || true
  # Stopped right after the recovery, as the crash sweep stops it.
  (cd "$APP" && SORVANE_TEST_STOP_IN_FOLDER="$(winpath "$APP")\\~Temp" wine sorvane.exe /silent /folder:Q: /wait:0) || true
  cat "$Q"/Morva_*.log > "$results/log-$run.txt"
  diff -rq "$WORK/product" "$Q" -x 'Morva_*' -x 'sorvane*' > /dev/null || echo "  (the product is not as before!)"
done
find "$Q" -mindepth 1 -delete

"$PY" - "$results" "$RUNS" "$FILES" <<'PYEOF'
import datetime, re, statistics, sys
results, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def at(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
def spans(path):
    lines = open(path, encoding="utf-8-sig", errors="replace").read().splitlines()
    def first(pattern):
        for line in lines:
            if re.search(pattern, line):
                return at(line)
        return None
    archive, verify = first(r"fase: Archiviazione"), first(r"Verifica Programmi Morva Archiviati")
    verified = first(r'fine fase "Archiviazione')
    recovery, restored = first(r"ripristino dell'aggiornamento interrotto"), first(r"esito: ripristinato")
    def seconds(a, b):
        return (b - a).total_seconds() if a and b else None
    return seconds(archive, verify), seconds(verify, verified), seconds(recovery, restored)
rows = []
for r in range(1, runs + 1):
    whole, stopped = spans("%s/whole-%d.txt" % (results, r)), spans("%s/log-%d.txt" % (results, r))
    rows.append((whole[0], whole[1], stopped[2]))
def med(i):
    values = [r[i] for r in rows if r[i] is not None]
    return statistics.median(values) if values else float("nan")
print()
print("Recovery after \"archive-verified\": %s files, half replaced; medians of %d runs" % (files, runs))
print("  a run's archiving (without a stop)          %6.2f s" % med(0))
print("  its verification of the archive             %6.2f s" % med(1))
print("  the recovery (rebuild from archive + move)  %6.2f s" % med(2))
PYEOF
