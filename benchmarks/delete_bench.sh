#!/usr/bin/env bash
# The deletion of a scratch or run folder's tree: FileSystem::DeleteFolderTree,
# which deletes each file as itself through its handle (OwnFiles.h: nothing
# through a link), beside a bare loop of DeleteFileW. Prints figures; asserts
# nothing.
#   bash benchmarks/delete_bench.sh [files] [runs]
# Defaults: 5000 files of 1 KiB over 50 folders, 3 runs of each, alternating.
set -euo pipefail
FILES=${1:-5000}
RUNS=${2:-3}
source "$(dirname "$0")/../scripts/harness.sh"
harness_build_quietly delete_bench
trap harness_stop EXIT
harness_start

WORK="$BUILD/bench-delete/$FILES"
EXE="$BUILD/bin/bench_update.exe"
winpath() { echo "Z:${1//\//\\}"; }
rm -rf "$WORK"
mkdir -p "$WORK"
"$PY" - "$WORK/tree" "$FILES" <<'PYEOF'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    folder = os.path.join(root, "Mod%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.dll" % i), "wb") as f:
        f.write(os.urandom(1024))
PYEOF
for run in $(seq "$RUNS"); do
  for kind in delete deletetree; do
    cp -r "$WORK/tree" "$WORK/$kind"
    sync
    wine "$EXE" "$kind" "$(winpath "$WORK/$kind")" | tr -d '\r' | grep _seconds
    rm -rf "$WORK/$kind"
  done
done
