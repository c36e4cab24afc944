#!/usr/bin/env bash
# The benchmarks, on two realistic payloads from Debian armel packages
# (bench/fetch_arm_code.sh): a kernel-like one (code, read-only data and
# relocated data of a large library) and one of ARM code alone:
#   1. host decoding throughput of the image's XZ decoder against liblzma on
#      the same stream, pinned to one core (bench/run.sh);
#   2. the instructions QEMU executes from image entry to kernel entry, in
#      all, per phase (section table, cleans, unpacking) and inside the
#      unpacking per routine group (LzmaDec, ARM converter and CRC32, the
#      rest), on a Cortex-A15 (virt), an ARM926 (versatilepb) and a PXA270
#      (integratorcp) (tests/boot/count_instructions.py).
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
bash "$top/bench/run.sh"  # fetches both payloads into $build/bench
for payload in kernel-like code; do
  echo "$payload payload in QEMU:"
  python3 "$top/tests/boot/count_instructions.py" --build "$build" \
    --pad-file "$build/bench/$payload.bin" --phases
done
