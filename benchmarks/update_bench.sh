#!/usr/bin/env bash
# The whole update, end to end, against the loopback FTP server, beside the
# bare Win32 loops it is measured against and the same work done natively on
# Linux. Prints figures; asserts nothing.
#   bash benchmarks/update_bench.sh [small files] [big file MB] [new files] [runs]
# Defaults: 20000 small files (1-16 KiB over 200 folders), one 200 MB file,
# a package replacing half of the small files and the big one and adding
# 2000 new files, 5 runs (program, bare loops and native pipeline
# alternating; medians shown).
# Generated trees live in $BUILD/bench-update/<sizes> and are kept.
#
# The integration's own copy walk (CopyTree) of the package over the old
# files also runs in the bare loops' turn, with the flush of every copy
# (durability rule 7) and without it, so the flush's cost shows apart.
#
# SORVANE_BENCH_PROGRAM=<path of a sorvane.exe> measures that program instead
# of this build's (another commit's, for a before/after figure): it must be
# built by the harness for the same FTP port (copy build/ftp-port into its
# build folder before building it).
set -euo pipefail
FILES=${1:-20000}
BIG_MB=${2:-200}
NEW=${3:-2000}
RUNS=${4:-5}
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
PROGRAM=${SORVANE_BENCH_PROGRAM:-$BUILD/bin/sorvane.exe}
echo "Program measured: $PROGRAM"
cp "$PROGRAM" "$APP/sorvane.exe"
cp "$BUILD/bin/WinRAR.exe" "$APP/"

# The native pipeline's work lists, made before any clock starts: the
# replaced files grouped by folder (one mv per folder, as a shell user would
# move them), and the package's folders.
GROUPS_DIR="$WORK/native-groups"
rm -rf "$GROUPS_DIR" && mkdir -p "$GROUPS_DIR"
"$PY" - "$WORK/replaced.list" "$WORK/package" "$GROUPS_DIR" <<'PYEOF'
import os, sys
listed, package, out = sys.argv[1], sys.argv[2], sys.argv[3]
groups = {}
for line in open(listed):
    rel = line.rstrip("\n")
    if rel:
        groups.setdefault(os.path.dirname(rel), []).append(os.path.basename(rel))
with open(os.path.join(out, "folders"), "w") as f:
    for i, (folder, names) in enumerate(sorted(groups.items())):
        f.write("%d\t%s\n" % (i, folder))
        with open(os.path.join(out, "%d" % i), "w") as g:
            g.write("\n".join(names) + "\n")
with open(os.path.join(out, "package-folders"), "w") as f:
    for root, dirs, files in os.walk(package):
        if files:
            f.write(os.path.relpath(root, package) + "\n")
PYEOF

# The same work as the program's, by Linux's own tools on the same trees and
# disk, from the same FTP server's folder (in plain FTP, see above):
# download, unpack, move the replaced files aside, archive them (zip's
# fastest level, as the stand-in archiver), unpack the archive and compare it
# with them, copy the package over them, move them into the product, remove
# the scratch folders. One "native_<step> <seconds>" line per step.
native_pipeline() {
  local out=$1 root="$Q/native"
  local product="$root/product" temp="$root/temp" backup="$root/product/Morva_run/Backup"
  local url="ftp://aggiornamorva:Pramo7ek2031@127.0.0.1:$PLAIN_PORT/AGGIORNA.zip"
  mkdir -p "$temp"
  cp -r "$WORK/product" "$product"
  : > "$out"
  local started=$EPOCHREALTIME last=$EPOCHREALTIME
  lap() {
    local now=$EPOCHREALTIME
    awk -v a="$last" -v b="$now" -v n="$1" 'BEGIN { printf "native_%s %.3f\n", n, b - a }' >> "$out"
    last=$now
  }
  curl -s -o "$temp/AGGIORNA.zip" "$url"; lap download
  unzip -q "$temp/AGGIORNA.zip" -d "$temp/UpdatingUnzipped"; lap extract
  mkdir -p "$backup"
  (cd "$backup" && cut -f2 "$GROUPS_DIR/folders" | xargs -d '\n' mkdir -p)
  while IFS=$'\t' read -r i folder; do
    (cd "$product/$folder" && xargs -a "$GROUPS_DIR/$i" -d '\n' mv -t "$backup/$folder")
  done < "$GROUPS_DIR/folders"
  lap move_aside
  (cd "$backup" && zip -q -r -1 "$product/Morva_run.zip" .); lap archive
  unzip -q "$product/Morva_run.zip" -d "$temp/CheckSavingUnzipped"
  diff -rq "$temp/CheckSavingUnzipped" "$backup" > /dev/null || echo "native_check_differs 1" >> "$out"
  lap check
  cp -r --preserve=timestamps "$temp/UpdatingUnzipped/." "$backup/"; lap integrate
  while IFS= read -r folder; do
    mkdir -p "$product/$folder"
    mv -t "$product/$folder" "$backup/$folder"/*
  done < "$GROUPS_DIR/package-folders"
  lap closing_move
  rm -rf "$temp" "$product/Morva_run"; lap cleanup
  awk -v a="$started" -v b="$last" 'BEGIN { printf "native_total %.3f\n", b - a }' >> "$out"
}

harness_serve_ftp "$WORK/ftp" "$SORVANE_TEST_FTP_PORT" "$WORK/ftp.log"
FTP_PID=$HARNESS_FTP_PID
# curl's own: the same server on the same folder, in plain FTP. curl (7.88)
# opens TLS on a data connection before it sends RETR, and this test server
# only after it, so the two never agree on a TLS transfer; loopback TLS costs
# about what plain FTP does (the FTP benchmarks show it).
PLAIN_PORT=$(free_port)
harness_serve_ftp "$WORK/ftp" "$PLAIN_PORT" "$WORK/ftp-plain.log" --plain
PLAIN_PID=$HARNESS_FTP_PID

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
  cp -r "$WORK/backup-old" "$Q/floor/hashed"
  cp -r "$WORK/backup-old" "$Q/floor/integrated-flush"
  cp -r "$WORK/backup-old" "$Q/floor/integrated-noflush"
  (cd "$Q/floor/product" && xargs -d '\n' rm -f < "$WORK/replaced.list")
  # With and without the flush, in turn first; each from a disk with nothing
  # left to write.
  integrations="flush noflush"
  [ $((run % 2)) -eq 0 ] && integrations="noflush flush"
  {
    wine "$EXE" compare 'Q:\floor\backup' "$(winpath "$WORK/floor-check")"
    wine "$EXE" copy "$(winpath "$WORK/package")" 'Q:\floor\backup'
    wine "$EXE" hashcopy "$(winpath "$WORK/package")" 'Q:\floor\hashed'
    for how in $integrations; do
      sync
      wine "$EXE" integrate "$(winpath "$WORK/package")" "Q:\\floor\\integrated-$how" "$how"
    done
    wine "$EXE" move 'Q:\floor\backup' 'Q:\floor\product'
  } | tr -d '\r' > "$results/floor-$run.txt"
  rm -rf "$Q/floor" "$WORK/floor-check"
  echo "Run $run of $RUNS: native pipeline..."
  find "$Q" -mindepth 1 -delete
  native_pipeline "$results/native-$run.txt"
done
find "$Q" -mindepth 1 -delete

# The window's start while the server accepts the connection and never answers.
kill "$FTP_PID" "$PLAIN_PID" 2>/dev/null || true
wait "$FTP_PID" "$PLAIN_PID" 2>/dev/null || true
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

"$PY" - "$results" "$RUNS" "$FILES" "$BIG_MB" "$NEW" "$PROGRAM" <<'PYEOF'
import glob, os, re, statistics, sys
results, runs, files, big_mb, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
program = sys.argv[6]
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
natives = [read(os.path.join(results, "native-%d.txt" % r))[1] for r in range(1, runs + 1)]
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
print("program: %s" % program)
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
hashed, bare = floor("hashcopy"), floor("copy")
if hashed and bare:
    print("  the integration's hashing copy in the same bare loop: %.2f s, %.2fx the CopyFileW loop" % (hashed, hashed / bare))
for label, status, kind, target in rows:
    ours, bare = phase(status), floor(kind)
    if ours and bare:
        print("  whole phase \"%s\": %.2f s, %.2fx the bare loop" % (status, ours, ours / bare))

def native(step):
    return med([float(n["native_" + step]) for n in natives if "native_" + step in n])
def against(label, ours, theirs, target):
    if ours is None or not theirs:
        print("%s: n/a" % label)
        return
    ratio = ours / theirs
    print("%s: %.2f s against %.2f s = %.2fx  (target <= %.1fx: %s)" % (
        label, ours, theirs, ratio, target, "met" if ratio <= target else "NOT met"))
print()
print("the same work natively on Linux (same trees and disk, the same FTP server's folder in plain FTP):")
steps = [("download", "curl"), ("extract", "unzip"), ("move_aside", "mv of the replaced files"),
         ("archive", "zip -r -1"), ("check", "unzip + diff -r"), ("integrate", "cp -r of the package"),
         ("closing_move", "mv into the product"), ("cleanup", "rm -rf of the scratch folders")]
for step, how in steps:
    print("  %-14s %-32s %9s" % (step, how, fmt(native(step))))
print("  %-47s %9s" % ("whole", fmt(native("total"))))
if any("native_check_differs" in n for n in natives):
    print("  (the native check found a difference in some run)")
print()
whole = med([float(p[1]["total_seconds"]) for p in programs if "total_seconds" in p[1]])
against("integration incl. the installed list (\"Integrazione Aggiornamento\" to the next status) against the"
        " bare CopyFileW loop", phase("Integrazione Aggiornamento"), floor("copy"), 1.2)
def floor_value(key):
    return med([float(f[key]) for f in floors if key in f])
flushed, unflushed = floor_value("integrate_flush_seconds"), floor_value("integrate_noflush_seconds")
copied = floor_value("integrate_flush_files")
if flushed and unflushed and copied:
    cost = flushed - unflushed
    print("integration's copy walk (CopyTree) of the package over the old files, %d files: with the flush %.2f s"
          " (%.3f ms a file), without %.2f s (%.3f ms a file): the flush costs %.2f s, %.3f ms a file" % (
              copied, flushed, 1000 * flushed / copied, unflushed, 1000 * unflushed / copied, cost, 1000 * cost / copied))
    ours = phase("Integrazione Aggiornamento")
    against("  the same phase less the flush's cost (the target was set for the copy without it)",
            None if ours is None else ours - cost, floor("copy"), 1.2)
against("whole update against the native pipeline", whole, native("total"), 2.5)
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
