#!/usr/bin/env bash
# The benchmarks, on a realistic payload (several MiB of ARM code from a
# Debian armel package, bench/fetch_arm_code.sh):
#   1. host decoding throughput of the image's XZ decoder against liblzma on
#      the same stream (bench/run.sh);
#   2. the instructions QEMU executes from image entry to kernel entry, in
#      all and per phase (section table, cleans, unpacking), on a Cortex-A15
#      (virt) and an ARM926 (versatilepb) (tests/boot/count_instructions.py).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}

bash "$top/scripts/setup.sh"
bash "$top/bench/run.sh"
bash "$top/bench/fetch_arm_code.sh" "$build/bench/arm-code.bin" >/dev/null
python3 "$top/tests/boot/count_instructions.py" --build "$build" \
  --pad-file "$build/bench/arm-code.bin" --phases
