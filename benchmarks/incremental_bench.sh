#!/usr/bin/env bash
# Only what changed against the full package, end to end: the vendor's
# manifest, index and publish with the real sorvane-sign, then the real
# program (sorvane-demokey.exe, the demo root compiled in) updating a product
# at release 1 to release 2, unattended, from the loopback FTP server over
# TLS. Prints figures; asserts nothing.
#   bash benchmarks/incremental_bench.sh [small files] [big file MB] [rate bytes/s]
# Defaults: 20000 small files (1-16 KiB over 200 folders) and one 200 MB file
# below Morva2000; release 2 changes 2 % of the small files (half of them
# new content of another size, half a run of bytes edited in place) and
# 1 MiB inside the big file (8 runs of 128 KiB, the size kept); the capped
# line 2 MiB/s (2097152).
#
# Each run starts from the same state: the product at release 1 as the
# program installed (recorded) it, and the program's folder as that run
# left it; both copied back (times kept) before every run:
#   full      the release-2 index names no manifest: the whole release-2
#             tree as one package (zip's default level), downloaded and
#             installed
#   patches   the index names release 2's manifest; the server as the
#             publish left it (--keep 3): contents and patches
#   whole     the same with every patch removed from the server: changed
#             files fetched whole (as a publish with --keep 0 would serve)
# each on loopback and with the server capped. Bytes: what the server sent
# in file transfers (its command log's "SENT"; listings are not counted),
# beside the program's own "byte ricevuti" (MB: 10^6 bytes); the count of
# RETR and MLSD it served; "fetching": the program's phase that receives the
# package or the changed files, from its log. Then /verifica on the whole
# product at release 2 against cat of its files (and sha256sum, for the
# hashing's share), all on a warm cache.
#
# Generated trees and packages live in $BUILD/bench-incremental/<sizes> and
# are kept; the signing, publishing and installing are done again each time.
set -euo pipefail
FILES=${1:-20000}
BIG_MB=${2:-200}
RATE=${3:-2097152}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build_quietly incremental_bench
trap harness_stop EXIT
harness_start

WORK="$BUILD/bench-incremental/$FILES-$BIG_MB"
Q="$BUILD/qdrive"
APP="$WORK/app"
SIGN="$BUILD/bin/sorvane-sign.exe"
KEYS="$ROOT/demo/keys"
RESULTS="$WORK/results"
winpath() { echo "Z:${1//\//\\}"; }
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
bench_started=$(now)

if [ ! -f "$WORK/.ready" ]; then
  echo "Generating release 1 and 2 ($FILES files + $BIG_MB MB) and their packages (once)..."
  rm -rf "$WORK"
  mkdir -p "$WORK"
  "$PY" - "$WORK" "$FILES" "$BIG_MB" <<'PYEOF'
import os, random, shutil, sys
work, files, big_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(34)
# Content that compresses about as a program's files do: 16 byte values.
table = bytes((b % 16) * 16 + 7 for b in range(256))
pool = random.Random(5).randbytes(16 << 20).translate(table)
# Text (messages, names), for the big file's mix.
vocabulary = [bytes(rng.choice(b"abcdefghilmnoprstuvz") for _ in range(rng.randint(2, 11))) for _ in range(800)]
text = b" ".join(rng.choice(vocabulary) for _ in range(400000))
def piece(source, size):
    at = rng.randrange(0, len(source) - size)
    return source[at:at + size]
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)  # release 2 starts as hard links to release 1
    with open(path, "wb") as f:
        f.write(data)
# The big file as an executable with its data is: 64 KiB blocks of code-like
# bytes (half), text (a fifth), zeros (15 %) and random bytes (15 %).
def big_block():
    kind = rng.random()
    if kind < 0.5: return piece(pool, 65536)
    if kind < 0.7: return piece(text, 65536)
    if kind < 0.85: return bytes(65536)
    return rng.randbytes(65536)
one, two = os.path.join(work, "release1"), os.path.join(work, "release2")
small = []
for i in range(files):
    rel = "Morva2000/Mod%03d/f%05d.dll" % (i % 200, i)
    small.append(rel)
    write(os.path.join(one, rel), piece(pool, rng.randint(1024, 16384)))
big = "Morva2000/Dati/dati.bin"
os.makedirs(os.path.dirname(os.path.join(one, big)))
with open(os.path.join(one, big), "wb") as f:
    for _ in range(big_mb * 16):
        f.write(big_block())
# Release 2: every file a hard link to release 1's, the changed ones
# written anew.
for root, dirs, names in os.walk(one):
    for name in names:
        source = os.path.join(root, name)
        target = os.path.join(two, os.path.relpath(source, one))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.link(source, target)
changed = []
for n, rel in enumerate(small[7::50]):
    path = os.path.join(two, rel)
    if n % 2 == 0:
        data = piece(pool, rng.randint(1024, 16384))
    else:
        data = bytearray(open(path, "rb").read())
        length = rng.randint(64, 512)
        at = rng.randrange(0, max(1, len(data) - length))
        data[at:at + length] = piece(pool, min(length, len(data) - at))
        data = bytes(data)
    write(path, data)
    changed.append(rel)
path = os.path.join(two, big)
os.unlink(path)
shutil.copyfile(os.path.join(one, big), path)
size = os.path.getsize(path)
with open(path, "r+b") as f:
    for k in range(8):
        f.seek(size // 4 + k * (size // 16) + rng.randrange(0, 1 << 16))
        f.write(piece(pool, 128 << 10))
changed.append(big)
with open(os.path.join(work, "changed.list"), "w") as f:
    f.write("\n".join(changed) + "\n")
PYEOF
  mkdir -p "$WORK/packages"
  # Release 1's package plays no part (the product holds release 1 already):
  # a small one, for the index and the publish.
  (cd "$WORK/release1" && zip -q -r "$WORK/packages/AGGIORNA-R1.zip" Morva2000/Mod000)
  (cd "$WORK/release2" && zip -q -r "$WORK/packages/AGGIORNA-R2.zip" Morva2000)
  (cd "$WORK/release2" && zip -q "$WORK/packages/AGGIORNA-R2-cambiati.zip" -@ < "$WORK/changed.list")
  touch "$WORK/.ready"
fi

rm -rf "$WORK/sign" "$WORK/ftp-inc" "$WORK/ftp-whole" "$WORK/ftp-full" "$WORK/state" "$RESULTS" "$APP"
mkdir -p "$WORK/sign/1" "$WORK/sign/2" "$WORK/sign/full" "$WORK/ftp-inc" "$WORK/ftp-full" "$WORK/state" "$RESULTS" "$APP"

# ---- the vendor's side ------------------------------------------------------
sign() { wine "$SIGN" "$@" | tr -d '\r'; }
index_sign() {
  sign index-sign "$(winpath "$KEYS/demo-index-private.key")" "$(winpath "$KEYS/demo-root-1.txt")" "$@"
}
echo "The vendor: manifests, indexes..."
sign manifest "$(winpath "$WORK/release1")" "$(winpath "$WORK/sign/manifest-1.txt")"
sign manifest "$(winpath "$WORK/release2")" "$(winpath "$WORK/sign/manifest-2.txt")"
ln "$WORK/packages/AGGIORNA-R1.zip" "$WORK/sign/1/"
ln "$WORK/packages/AGGIORNA-R2-cambiati.zip" "$WORK/sign/2/"
ln "$WORK/packages/AGGIORNA-R2.zip" "$WORK/sign/full/"
index_sign "$(winpath "$WORK/sign/1/sorvane-index.txt")" 14 \
  --package stabile "$(winpath "$WORK/sign/1/AGGIORNA-R1.zip")" \
  --manifest stabile "$(winpath "$WORK/sign/manifest-1.txt")" > /dev/null
# Release 2 a second later than release 1, in both forms.
sleep 1
index_sign "$(winpath "$WORK/sign/2/sorvane-index.txt")" 14 --previous "$(winpath "$WORK/sign/1/sorvane-index.txt")" \
  --package stabile "$(winpath "$WORK/sign/2/AGGIORNA-R2-cambiati.zip")" \
  --manifest stabile "$(winpath "$WORK/sign/manifest-2.txt")" > /dev/null
index_sign "$(winpath "$WORK/sign/full/sorvane-index.txt")" 14 --previous "$(winpath "$WORK/sign/1/sorvane-index.txt")" \
  --package stabile "$(winpath "$WORK/sign/full/AGGIORNA-R2.zip")" > /dev/null
# The full package's server: its index and package alone.
ln "$WORK/sign/full/sorvane-index.txt" "$WORK/sign/full/AGGIORNA-R2.zip" "$WORK/ftp-full/"

# The publishing account on a writable twin of the server, in plain FTP (the
# program's server below speaks TLS; the publish's own checks are the same).
PUB_PORT=$(free_port)
harness_serve_ftp "$WORK/ftp-inc" "$PUB_PORT" "$WORK/ftp-publish.log" --plain --behaviour '{"writable": true}'
PUB_PID=$HARNESS_FTP_PID
publish() {
  local release=$1 tree=$2 started
  started=$(now)
  sign publish "127.0.0.1:$PUB_PORT" "$(winpath "$WORK/sign/$release/sorvane-index.txt")" \
    --tree stabile "$(winpath "$tree")" --keep 3 --user aggiornamorva --password Pramo7ek2031 --plain \
    > "$RESULTS/publish-$release.txt"
  echo "publish_$release $(elapsed "$started" "$(now)")" >> "$RESULTS/vendor.txt"
  grep -i "contents\|patches" "$RESULTS/publish-$release.txt" | sed 's/^/  /' || true
}
echo "The vendor: publish of release 1 (--keep 3)..."
publish 1 "$WORK/release1"

# ---- the program ------------------------------------------------------------
cp "$BUILD/bin/sorvane-demokey.exe" "$APP/sorvane.exe"
cp "$BUILD/bin/WinRAR.exe" "$APP/"

# Serves folder $1 on the program's port, the command log in $2, further
# behaviour as JSON members in $3.
serve() {
  : > "$2"
  harness_serve_ftp "$1" "$SORVANE_TEST_FTP_PORT" "$RESULTS/ftp-serve.log" \
    --behaviour "{\"command_log\": \"$2\"${3:+, $3}}"
  SERVE_PID=$HARNESS_FTP_PID
}
unserve() { kill "$SERVE_PID" 2>/dev/null || true; wait "$SERVE_PID" 2>/dev/null || true; }

# One unattended run of the program with arguments $2..., its name $1: its
# wall time, exit code and the peak working set of its process (Wine's
# working set is the process's resident set: VmHWM, polled).
run_program() {
  local name=$1 started pid peak=0 hwm code=0
  shift
  started=$(now)
  wine "$APP/sorvane.exe" "$@" "/log:$(winpath "$RESULTS/$name.log")" > /dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    sleep 0.2
  done
  wait "$pid" || code=$?
  {
    echo "seconds $(elapsed "$started" "$(now)")"
    echo "exit $code"
    echo "peak_kb $peak"
  } > "$RESULTS/$name.run"
}

echo "The office: release 1 in place, recorded by a run against release 1's index..."
find "$Q" -mindepth 1 -delete
cp -a "$WORK/release1/." "$Q/"
mkdir -p "$Q/Archivi" && echo "dati del cliente" > "$Q/Archivi/clienti.dbf"
serve "$WORK/ftp-inc" "$RESULTS/install.ftp"
run_program install /silent /folder:Q:
unserve
grep -q "exit 0" "$RESULTS/install.run" && [ -f "$Q/sorvane-manifesto.txt" ] ||
  echo "  (the run against release 1 did not record it: $(tr '\n' ' ' < "$RESULTS/install.run"))"
cp -a "$Q" "$WORK/state/product"
cp -a "$APP" "$WORK/state/app"

echo "The vendor: publish of release 2 (--keep 3)..."
publish 2 "$WORK/release2"
kill "$PUB_PID" 2>/dev/null || true
wait "$PUB_PID" 2>/dev/null || true
# The same server without a patch.
cp -al "$WORK/ftp-inc" "$WORK/ftp-whole"
find "$WORK/ftp-whole" -name '*.vcdiff' -delete

restore() {
  find "$Q" -mindepth 1 -delete
  cp -a "$WORK/state/product/." "$Q/"
  rm -rf "$APP" && cp -a "$WORK/state/app" "$APP"
  sync
}

for kind in full patches whole; do
  case $kind in
    full) folder="$WORK/ftp-full" ;;
    patches) folder="$WORK/ftp-inc" ;;
    whole) folder="$WORK/ftp-whole" ;;
  esac
  for line in loopback capped; do
    echo "Run: $kind, $line..."
    restore
    serve "$folder" "$RESULTS/$kind-$line.ftp" "$([ "$line" = capped ] && echo "\"rate\": $RATE")"
    run_program "$kind-$line" /silent /folder:Q:
    unserve
  done
done

# /verifica on the product at release 2, as the last run (whole, capped)
# installed it, against reading its files once; the cache warm for both (the
# machine has far more memory than the product).
echo "Run: /verifica..."
cat_seconds() {
  local started
  started=$(now)
  find "$Q/Morva2000" -type f -exec cat {} + > /dev/null
  elapsed "$started" "$(now)"
}
{
  echo "cat_1 $(cat_seconds)"
  run_program verifica /verifica /silent /folder:Q:
  echo "cat_2 $(cat_seconds)"
  started=$(now)
  find "$Q/Morva2000" -type f -exec sha256sum {} + > /dev/null
  echo "sha256sum $(elapsed "$started" "$(now)")"
  run_program verifica-2 /verifica /silent /folder:Q:
  echo "product_bytes $(find "$Q/Morva2000" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
} > "$RESULTS/verify.txt"

# The compressed size of the changed files: their contents on the server.
while read -r rel; do
  [ -n "$rel" ] || continue
  sha=$(sha256sum "$WORK/release2/$rel" | cut -d' ' -f1)
  stat -c %s "$WORK/ftp-inc/contenuti/${sha:0:2}/$sha.z"
done < "$WORK/changed.list" | awk '{ s += $1; n++ } END { print "changed_files " n; print "changed_compressed " s }' > "$RESULTS/changed.txt"
find "$Q" -mindepth 1 -delete
echo "bench_seconds $(elapsed "$bench_started" "$(now)")" >> "$RESULTS/vendor.txt"

"$PY" - "$RESULTS" "$WORK" "$FILES" "$BIG_MB" "$RATE" <<'PYEOF'
import os, re, sys
results, work, files, big_mb, rate = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
def pairs(name):
    values = {}
    path = os.path.join(results, name)
    if os.path.exists(path):
        for line in open(path):
            parts = line.split()
            if len(parts) == 2:
                values[parts[0]] = parts[1]
    return values
def log_text(name):
    path = os.path.join(results, name + ".log")
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""
def served(name):
    sent = retr = lists = 0
    path = os.path.join(results, name + ".ftp")
    if os.path.exists(path):
        for line in open(path):
            if line.startswith("SENT "):
                sent += int(line.split()[1])
            elif line.startswith("RETR"):
                retr += 1
            elif line.startswith("MLSD"):
                lists += 1
    return sent, retr, lists
def mb(count):
    return count / 1e6
changed = pairs("changed.txt")
vendor = pairs("vendor.txt")
compressed = int(changed.get("changed_compressed", 0))
package_full = os.path.getsize(os.path.join(work, "packages", "AGGIORNA-R2.zip"))
package_changed = os.path.getsize(os.path.join(work, "packages", "AGGIORNA-R2-cambiati.zip"))
print()
print("Release 1: %s small files + one %s MB file below Morva2000; release 2 changes %s of its files"
      " (2 %% of the small ones, 1 MiB inside the big one); capped line %d bytes/s" % (
          files, big_mb, changed.get("changed_files", "?"), rate))
print("publish (sorvane-sign, plain FTP on loopback, --keep 3): release 1 %s s, release 2 %s s" % (
    vendor.get("publish_1", "?"), vendor.get("publish_2", "?")))
print("the changed files compressed (their contents on the server): %.2f MB;"
      " the package of the whole release 2: %.2f MB; the package of the changed files only: %.2f MB" % (
          mb(compressed), mb(package_full), mb(package_changed)))
print()
print("%-9s %-9s %12s %12s %6s %6s %9s %9s %5s %8s  %s" % (
    "run", "line", "server sent", "byte ricev.", "RETR", "MLSD", "fetching", "wall", "exit", "peak WS",
    "the program's count"))
rows = {}
for kind in ("full", "patches", "whole"):
    for line in ("loopback", "capped"):
        name = "%s-%s" % (kind, line)
        run = pairs(name + ".run")
        sent, retr, lists = served(name)
        text = log_text(name)
        counted = re.search(r"file della versione: .*", text)
        received = re.search(r"byte ricevuti (\d+)", text)
        fetching = re.search(r'fine fase "Ricezione[^"]*" dopo ([\d,]+) s', text)
        seconds = float(run["seconds"]) if "seconds" in run else None
        rows[name] = (sent, seconds)
        print("%-9s %-9s %9.2f MB %9s MB %6d %6d %7.1f s %7.1f s %5s %5.0f MB  %s" % (
            kind, line, mb(sent), "%.2f" % mb(int(received.group(1))) if received else "-", retr, lists,
            float(fetching.group(1).replace(",", ".")) if fetching else 0, seconds or 0, run.get("exit", "?"), int(run.get("peak_kb", 0)) / 1024,
            counted.group(0)[:160] if counted else ("esito: " + (re.findall(r"esito: (.*)", text) or ["?"])[-1])))
print()
def verdict(ok):
    return "met" if ok else "NOT met"
whole_bytes = rows["whole-loopback"][0]
patch_bytes = rows["patches-loopback"][0]
if compressed:
    ratio = whole_bytes / compressed
    print("without patches: %.2f MB sent = %.2fx the changed files compressed (target <= 1.2x: %s)" % (
        mb(whole_bytes), ratio, verdict(ratio <= 1.2)))
    share = patch_bytes / (1.2 * compressed)
    print("with patches: %.2f MB sent = %.1f %% of 1.2x the changed files compressed, %.1f %% of the changed"
          " files compressed (target <= 10 %%: %s)" % (mb(patch_bytes), 100 * share, 100 * patch_bytes / compressed,
                                                      verdict(share <= 0.10)))
full_capped, inc_capped = rows["full-capped"][1], rows["patches-capped"][1]
if full_capped and inc_capped:
    print("capped line: incremental with patches %.1f s = %.1f %% of the full package's %.1f s (target <= 10 %%: %s)" % (
        inc_capped, 100 * inc_capped / full_capped, full_capped, verdict(inc_capped / full_capped <= 0.10)))
    whole_capped = rows["whole-capped"][1]
    if whole_capped:
        print("  without patches: %.1f s = %.1f %% of the full package's" % (whole_capped, 100 * whole_capped / full_capped))
full_loop, inc_loop = rows["full-loopback"][1], rows["patches-loopback"][1]
if full_loop and inc_loop:
    print("loopback: incremental with patches %.1f s, without %.1f s, full package %.1f s" % (
        inc_loop, rows["whole-loopback"][1] or 0, full_loop))
print()
verify = pairs("verify.txt")
verifica = [pairs(n + ".run") for n in ("verifica", "verifica-2")]
for n, run in zip(("verifica", "verifica-2"), verifica):
    text = log_text(n)
    read = re.search(r"letti (\d+) file, (\d+) byte, in ([\d.,]+)", text)
    print("/verifica: exit %s, wall %s s%s, peak WS %.0f MB" % (
        run.get("exit", "?"), run.get("seconds", "?"),
        " (its log: %s files, %.2f MB, %s s)" % (read.group(1), mb(int(read.group(2))), read.group(3)) if read else "",
        int(run.get("peak_kb", 0)) / 1024))
product = int(verify.get("product_bytes", 0))
print("cat of every file below Morva2000 (%.2f MB): %s s, then %s s (warm cache both)" % (
    mb(product), verify.get("cat_1", "?"), verify.get("cat_2", "?")))
best_verify = min(float(r["seconds"]) for r in verifica if "seconds" in r)
best_cat = min(float(verify.get("cat_1", 0)), float(verify.get("cat_2", 0))) or None
if best_cat:
    print("/verifica against cat, best of two each: %.2f s / %.2f s = %.1fx" % (best_verify, best_cat, best_verify / best_cat))
if "sha256sum" in verify:
    print("  sha256sum of the same files (native, for the hashing's share): %s s" % verify["sha256sum"])
print()
print("whole benchmark: %s s" % vendor.get("bench_seconds", "?"))
PYEOF
