#!/usr/bin/env bash
# Runs every test: the main build's (unit tests, fuzz runs, image checks, ARM
# test programs, QEMU boots) and the unit tests again under AddressSanitizer
# and UBSan. Sets up and builds first (scripts/setup.sh), so it works on a
# fresh machine and right after an edit alike.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
bash "$top/scripts/setup.sh"
status=0
for dir in "$build" "$build/san"; do
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure || status=1
done
exit $status
