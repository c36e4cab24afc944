#!/usr/bin/env bash
# The benchmarks, on a realistic payload (several MiB of ARM code from a
# Debian armel package, bench/fetch_arm_code.sh):
#   1. host decoding throughput of the image's XZ decoder against liblzma on
#      the same stream (bench/run.sh);
#   2. the instructions QEMU executes from image entry to kernel entry, in
#      all and per phase (section table, cleans, unpacking), on a Cortex-A15
#      (virt) and an ARM926 (versatilepb) (tests/boot/count_instructions.py).
# Sets up and builds first (scripts/setup.sh).
#
#   bash scripts/bench.sh
#   bash scripts/bench.sh --help
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
source "$top/scripts/script_help.sh"
case ${1:-} in
  -h | --help) print_help "$0"; exit 0 ;;
  "") ;;
  *) refuse_argument "$0" "$1" ;;
esac

bash "$top/scripts/setup.sh"
bash "$top/bench/run.sh"
bash "$top/bench/fetch_arm_code.sh" "$build/bench/arm-code.bin" >/dev/null
python3 "$top/tests/boot/count_instructions.py" --build "$build" \
  --pad-file "$build/bench/arm-code.bin" --phases
