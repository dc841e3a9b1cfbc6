#!/usr/bin/env bash
# The whole update, end to end, against the loopback FTP server, beside the
# bare Win32 loops it is measured against. Prints figures; asserts nothing.
#   bash benchmarks/update_bench.sh [small files] [big file MB] [new files] [runs]
# Defaults: 20000 small files (1-16 KiB over 200 folders), one 200 MB file,
# a package replacing half of the small files and the big one and adding
# 2000 new files, 3 runs (program and bare loops alternating; medians shown).
# Generated trees live in $BUILD/bench-update/<sizes> and are kept.
set -euo pipefail
FILES=${1:-20000}
BIG_MB=${2:-200}
NEW=${3:-2000}
RUNS=${4:-3}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build >/dev/null
trap harness_stop EXIT
harness_start

WORK="$BUILD/bench-update/$FILES-$BIG_MB-$NEW"
EXE="$BUILD/bin/bench_update.exe"
Q="$BUILD/qdrive"
APP="$WORK/app"
winpath() { echo "Z:${1//\//\\}"; }

if [ ! -f "$WORK/.ready" ]; then
  echo "Generating $FILES files + $BIG_MB MB and the package (once)..."
  rm -rf "$WORK"
  mkdir -p "$WORK/ftp"
  "$PY" - "$WORK" "$FILES" "$BIG_MB" "$NEW" <<'PYEOF'
import os, random, sys
work, files, big_mb, new = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(19)
# Content that compresses about as a program's files do (16 byte values).
table = bytes((b % 16) * 16 + 7 for b in range(256))
pool = os.urandom(16 << 20).translate(table)
def piece(size):
    at = rng.randrange(0, len(pool) - size)
    return pool[at:at + size]
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def write_big(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for _ in range(big_mb):
            f.write(piece(1 << 20))
folders = ["Morva2000/Mod%03d" % d for d in range(200)]
replaced = []
for i in range(files):
    rel = "%s/f%05d.dll" % (folders[i % 200], i)
    write(os.path.join(work, "product", rel), piece(rng.randint(1024, 16384)))
    if i % 2 == 0:
        replaced.append(rel)
        write(os.path.join(work, "package", rel), piece(rng.randint(1024, 16384)))
big = "Morva2000/Dati/archivio.dat"
write_big(os.path.join(work, "product", big))
write_big(os.path.join(work, "package", big))
replaced.append(big)
for i in range(new):
    write(os.path.join(work, "package", "%s/n%05d.dll" % (folders[i % 200], i)), piece(rng.randint(1024, 16384)))
os.makedirs(os.path.join(work, "product", "Archivi"), exist_ok=True)
with open(os.path.join(work, "replaced.list"), "w") as f:
    f.write("\n".join(replaced) + "\n")
PYEOF
  # The old versions of the replaced files, as the backup folder holds them.
  (cd "$WORK/product" && while read -r f; do mkdir -p "$WORK/backup-old/$(dirname "$f")"; cp "$f" "$WORK/backup-old/$f"; done < "$WORK/replaced.list")
  (cd "$WORK/package" && zip -q -r -1 "$WORK/ftp/AGGIORNA.zip" Morva2000)
  touch "$WORK/.ready"
fi

mkdir -p "$APP"
# The harness's sorvane.exe, built on purpose for unsigned packages
# (SORVANE_UNSIGNED_PACKAGES=ON): the figures leave out the signature check.
cp "$BUILD/bin/sorvane.exe" "$BUILD/bin/WinRAR.exe" "$APP/"

"$PY" "$ROOT/tests/ftpserver/ftpserve.py" --root "$WORK/ftp" --port "$SORVANE_TEST_FTP_PORT" > "$WORK/ftp.log" 2>&1 &
FTP_PID=$!
HARNESS_PIDS+=($FTP_PID)
for _ in $(seq 50); do grep -q READY "$WORK/ftp.log" && break; sleep 0.1; done

results="$WORK/results"
rm -rf "$results" && mkdir -p "$results"
for run in $(seq "$RUNS"); do
  echo "Run $run of $RUNS: program..."
  find "$Q" -mindepth 1 -delete
  cp -r "$WORK/product/." "$Q/"
  rm -rf "$APP/~Temp"
  wine "$EXE" run "$(winpath "$APP")" | tr -d '\r' > "$results/program-$run.txt" || echo "  (the run did not end with \"Procedura terminata\")"
  echo "Run $run of $RUNS: bare loops..."
  find "$Q" -mindepth 1 -delete
  mkdir -p "$Q/floor" "$WORK/floor-check"
  rm -rf "$WORK/floor-check"
  cp -r "$WORK/backup-old" "$Q/floor/backup"
  cp -r "$WORK/backup-old" "$WORK/floor-check"
  cp -r "$WORK/product" "$Q/floor/product"
  (cd "$Q/floor/product" && xargs -d '\n' rm -f < "$WORK/replaced.list")
  {
    wine "$EXE" compare 'Q:\floor\backup' "$(winpath "$WORK/floor-check")"
    wine "$EXE" copy "$(winpath "$WORK/package")" 'Q:\floor\backup'
    wine "$EXE" move 'Q:\floor\backup' 'Q:\floor\product'
  } | tr -d '\r' > "$results/floor-$run.txt"
  rm -rf "$Q/floor" "$WORK/floor-check"
done
find "$Q" -mindepth 1 -delete

# The window's start while the server accepts the connection and never answers.
kill "$FTP_PID" 2>/dev/null || true
wait "$FTP_PID" 2>/dev/null || true
"$PY" -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
print("READY", flush=True); time.sleep(600)' "$SORVANE_TEST_FTP_PORT" > "$WORK/silent.log" 2>&1 &
SILENT_PID=$!
HARNESS_PIDS+=($SILENT_PID)
for _ in $(seq 50); do grep -q READY "$WORK/silent.log" && break; sleep 0.1; done
for run in 1 2 3; do wine "$EXE" startup "$(winpath "$APP")" | tr -d '\r' > "$results/startup-$run.txt" || true; done
kill "$SILENT_PID" 2>/dev/null || true

"$PY" - "$results" "$RUNS" "$FILES" "$BIG_MB" "$NEW" <<'PYEOF'
import glob, os, re, statistics, sys
results, runs, files, big_mb, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
def read(path):
    phases, values = {}, {}
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r'phase "(.*)" ([\d.]+)(?: walk ([\d.]+))?', line)
        if m:
            phases[m.group(1)] = (float(m.group(2)), float(m.group(3)) if m.group(3) else None)
            continue
        parts = line.strip().split(" ", 1)
        if len(parts) == 2:
            values[parts[0]] = parts[1]
    return phases, values
programs = [read(os.path.join(results, "program-%d.txt" % r)) for r in range(1, runs + 1)]
floors = [read(os.path.join(results, "floor-%d.txt" % r))[1] for r in range(1, runs + 1)]
starts = [read(p)[1] for p in sorted(glob.glob(os.path.join(results, "startup-*.txt")))]
def phase(name, walk=False):
    return med([p[0].get(name, (None, None))[1 if walk else 0] for p in programs])
def floor(kind):
    return med([float(f["floor_%s_seconds" % kind]) for f in floors if "floor_%s_seconds" % kind in f])
def fmt(v, unit="s"):
    return "   n/a" if v is None else "%6.2f %s" % (v, unit)
print()
print("Whole update: %s small files + one %s MB file; package replaces half of them and the big one, adds %s;"
      " medians of %d runs" % (files, big_mb, new, runs))
print()
print("%-52s %9s" % ("phase (status line)", "program"))
names = []
for p in programs:
    for n in p[0]:
        if n not in names:
            names.append(n)
for n in names:
    print("%-52s %9s" % ('"%s"' % n[:50], fmt(phase(n))))
print("%-52s %9s" % ("whole run", fmt(med([float(p[1]["total_seconds"]) for p in programs if "total_seconds" in p[1]]))))
print()
print("%-34s %9s %9s %7s %s" % ("walk against its bare loop", "program", "floor", "ratio", "target"))
rows = [
    ("comparison (verification walk)", "Verifica Programmi Morva Archiviati", "compare", 1.5),
    ("integration (copy walk)", "Integrazione Aggiornamento", "copy", 1.5),
    ("closing move (move walk)", "Finalizzazione Aggiornamento", "move", 1.5),
]
for label, status, kind, target in rows:
    ours, bare = phase(status, walk=True), floor(kind)
    ratio = ours / bare if ours and bare else None
    print("%-34s %9s %9s %7s <= %.1fx %s" % (label, fmt(ours), fmt(bare), "n/a" if ratio is None else "%.2fx" % ratio,
                                            target, "" if ratio is None else ("met" if ratio <= target else "NOT met")))
print("  (walk: from the bar's first step to the bar full, polled every 20 ms; the bar itself is refreshed every 75 ms)")
for label, status, kind, target in rows:
    ours, bare = phase(status), floor(kind)
    if ours and bare:
        print("  whole phase \"%s\": %.2f s, %.2fx the bare loop" % (status, ours, ours / bare))
print()
longest = [float(p[1]["unanswered_longest_ms"]) for p in programs if "unanswered_longest_ms" in p[1]]
worst = max(range(len(programs)), key=lambda i: float(programs[i][1].get("unanswered_longest_ms", 0)))
print("main window unanswered, longest (WM_NULL every 50 ms): median %.0f ms, worst %.0f ms during %s  (target <= 250 ms: %s)" % (
    med(longest), max(longest), programs[worst][1].get("unanswered_longest_status", "?"), "met" if max(longest) <= 250 else "NOT met"))
shown = [float(s["window_shown_ms"]) for s in starts if "window_shown_ms" in s]
if shown:
    print("main window shown, server not answering: median %.0f ms, worst %.0f ms  (target <= 1000 ms: %s)" % (
        med(shown), max(shown), "met" if max(shown) <= 1000 else "NOT met"))
peaks = [float(p[1]["peak_working_set_mb"]) for p in programs if "peak_working_set_mb" in p[1]]
print("peak working set of sorvane.exe: median %.1f MB, largest %.1f MB  (target < 64 MB: %s)" % (
    med(peaks), max(peaks), "met" if max(peaks) < 64 else "NOT met"))
finals = set(p[1].get("final", "?") for p in programs)
print("final messages: %s" % ", ".join(sorted(finals)))
PYEOF
