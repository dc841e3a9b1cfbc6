#!/usr/bin/env bash
# Throughput and peak memory of the backup verification's comparison, beside
# cmp on the same pairs in the same run. Prints figures; asserts nothing.
#   bash benchmarks/verify_bench.sh
# Trees live in $BUILD/bench-verify (about 2.2 GB) and are kept for the next run.
set -euo pipefail
source "$(dirname "$0")/../scripts/harness.sh"
harness_build
trap harness_stop EXIT
harness_start

WORK="$BUILD/bench-verify"
EXE="$BUILD/bin/bench_verify.exe"

winpath() { echo "Z:${1//\//\\}"; }
now() { date +%s.%N; }

make_trees() {
  if [ ! -f "$WORK/big/.ready" ]; then
    rm -rf "$WORK/big"
    mkdir -p "$WORK/big/backup/Morva2000" "$WORK/big/check/Morva2000"
    head -c 1073741824 /dev/urandom > "$WORK/big/backup/Morva2000/archivio.dat"
    cp "$WORK/big/backup/Morva2000/archivio.dat" "$WORK/big/check/Morva2000/archivio.dat"
    touch "$WORK/big/.ready"
  fi
  if [ ! -f "$WORK/small/.ready" ]; then
    rm -rf "$WORK/small"
    "$PY" - "$WORK/small/backup" <<'PYEOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(9)
for d in range(100):
    folder = os.path.join(root, "Morva2000", "Moduli%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "prog%03d.dll" % f), "wb") as out:
            out.write(rng.randbytes(rng.randint(0, 16384)))
PYEOF
    cp -r "$WORK/small/backup" "$WORK/small/check"
    touch "$WORK/small/.ready"
  fi
}

# Reads every file once so that both programs meet the same warm cache.
warm() { find "$1" -type f -exec cat {} + > /dev/null; }

# cmp on every pair of the tree, one process per pair as it would be used.
# Prints the seconds taken.
cmp_seconds() {
  local tree=$1 start end
  start=$(now)
  (cd "$tree/backup" && find . -type f -print0 |
     while IFS= read -r -d '' f; do cmp -s "$f" "../check/$f" || { echo "cmp: $f differs" >&2; exit 1; }; done)
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# The comparison of the verification; prints its figures line.
ours_line() {
  wine "$EXE" "$(winpath "$1/backup")" "$(winpath "$1/check")" | tr -d '\r'
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

ROUNDS=${ROUNDS:-3}
make_trees
for name in big small; do
  tree="$WORK/$name"
  case $name in
    big) echo "== one 1 GiB file ==" ;;
    small) echo "== 10,000 files of 0-16 KiB in 100 folders ==" ;;
  esac
  warm "$tree"
  # The machine may be shared: the rounds alternate, and the best of each is
  # compared.
  best_ours=999999 best_cmp=999999 peak=0 pagefile=0 bytes=0
  for round in $(seq "$ROUNDS"); do
    line=$(ours_line "$tree")
    [ "$(field result "$line")" = 1 ] || { echo "the comparison found a difference: $line" >&2; exit 1; }
    cmp_s=$(cmp_seconds "$tree")
    ours_s=$(field seconds "$line")
    bytes=$(field bytes "$line")
    echo "  round $round: CompareTrees ${ours_s} s, cmp ${cmp_s} s, peak working set $(field peak_working_set_mb "$line") MB"
    best_ours=$(awk -v a="$best_ours" -v b="$ours_s" 'BEGIN { print (b < a ? b : a) }')
    best_cmp=$(awk -v a="$best_cmp" -v b="$cmp_s" 'BEGIN { print (b < a ? b : a) }')
    peak=$(awk -v a="$peak" -v b="$(field peak_working_set_mb "$line")" 'BEGIN { print (b > a ? b : a) }')
    pagefile=$(awk -v a="$pagefile" -v b="$(field peak_pagefile_mb "$line")" 'BEGIN { print (b > a ? b : a) }')
  done
  awk -v b="$bytes" -v o="$best_ours" -v c="$best_cmp" -v p="$peak" -v f="$pagefile" 'BEGIN {
    printf "  CompareTrees: %.1f MB/s   cmp: %.1f MB/s   ratio %.2f (target >= 0.8)\n", b / 1048576 / o, b / 1048576 / c, c / o
    printf "  peak memory of the comparing program: working set %.1f MB, pagefile %.1f MB (target < 64 MB)\n", p, f
  }'
done
