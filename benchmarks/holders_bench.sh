#!/usr/bin/env bash
# How soon the updater names who holds a file, and how soon a request to
# close frees the files, with three simulated workstations in one Wine
# prefix (a companion and a program holding one file each). Prints figures;
# asserts nothing.
#   bash benchmarks/holders_bench.sh [rounds]
# Default: 3 rounds.
set -euo pipefail
ROUNDS=${1:-3}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build_quietly holders-bench
trap harness_stop EXIT
harness_start
echo "holders_bench at $(git -C "$ROOT" rev-parse --short HEAD), $(date -u +%Y-%m-%d)"
wine "$BUILD/bin/bench_holders.exe" "Z:${BUILD//\//\\}\\bin" "$ROUNDS" | tr -d '\r'
