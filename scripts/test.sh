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
log="$BUILD/ctest-output.log"
ctest --test-dir "$BUILD" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
# Now and then a Wine test program lists its tests and then never exits, so
# CTest's discovery gives up before any test ran; CTest then runs once more.
if [ $status -ne 0 ] && grep -q "GoogleTestAddTests.cmake" "$log" && ! grep -qE "^ *[0-9]+/[0-9]+ Test +#" "$log"; then
  echo "Wine did not end a test program that listed its tests; CTest runs once more."
  status=0
  ctest --test-dir "$BUILD" --output-on-failure --timeout 900 "$@" || status=$?
fi
# Now and then Wine does not start a test program at all (no output, 0.01 s).
# When every failure is of that kind, those tests run once more; a test that
# ran and failed is never run again.
if [ $status -ne 0 ] && never=$("$PY" "$ROOT/scripts/never_started.py" "$BUILD/Testing/Temporary/LastTest.log"); then
  echo "Wine did not start these test programs; they run once more:"
  echo "$never" | sed 's/^/  /'
  status=0
  ctest --test-dir "$BUILD" --output-on-failure --timeout 900 --rerun-failed || status=$?
fi
echo "Test command took $(( $(date +%s) - started )) s (build and tests, after installing)."
exit $status
