#!/usr/bin/env bash
# Builds everything and runs all tests under Wine on a headless display.
#   bash scripts/test.sh [extra ctest arguments, e.g. -R FileSystem]
set -euo pipefail
source "$(dirname "$0")/harness.sh"
bash "$ROOT/scripts/install-deps.sh"

started=$(date +%s)
harness_build
trap harness_stop EXIT
harness_start

status=0
ctest --test-dir "$BUILD" --output-on-failure --timeout 900 "$@" || status=$?
echo "Test command took $(( $(date +%s) - started )) s (build and tests, after installing)."
exit $status
