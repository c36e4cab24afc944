#!/usr/bin/env bash
# Runs every test: the main build's (unit tests, image checks, QEMU boots)
# and the unit tests again under AddressSanitizer and UBSan. Builds first, so
# it also works right after an edit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
[ -f "$build/build.ninja" ] || { echo "test: no build in $build; run scripts/setup.sh first" >&2; exit 1; }
jobs=$(nproc)
status=0
for dir in "$build" "$build/san"; do
  cmake --build "$dir"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure || status=1
done
exit $status
