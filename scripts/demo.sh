#!/usr/bin/env bash
# The main job, end to end: sets the machine up and builds what the demo
# needs (scripts/setup.sh --tool-only), makes a boot image from the project's
# test kernel with quarn-mkimage, and boots it in QEMU's "virt" board on a
# Cortex-A15 through QEMU's own boot loader. The test kernel prints what it
# was handed (r0-r2, CPSR, SCTLR, its entry address, a CRC32 of its unpacked
# bytes) and ends QEMU; the demo ends with the verdict: PASS or FAIL.
#
#   bash scripts/demo.sh [kernel size in bytes]
#   bash scripts/demo.sh --help
#
# The kernel size is at most 64 MiB; the default, 4 MiB, is large enough that
# the image moves itself above the kernel before unpacking it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
source "$top/scripts/script_help.sh"

max_size=$((64 << 20))  # the board has 256 MiB, its device tree at 128 MiB
boot_seconds=30
size=$((4 << 20))
case ${1:-} in
  -h | --help) print_help "$0"; exit 0 ;;
  "") ;;
  *[!0-9]* | 0*) refuse_argument "$0" "$1" ;;
  *)
    [ ${#1} -le 9 ] && [ "$1" -le "$max_size" ] ||
      { echo "demo.sh: a kernel of $1 bytes is more than the demo's $max_size" >&2; exit 2; }
    size=$1 ;;
esac
[ $# -le 1 ] || refuse_argument "$0" "$2"

bash "$top/scripts/setup.sh" --tool-only

work=$build/demo
mkdir -p "$work"
python3 "$top/tests/kernel/make_test_kernel.py" --base "$build/arm/tests/kernel/test_kernel.bin" \
  --uart pl011:0x09000000 --size "$size" -o "$work/kernel"
"$build/bin/quarn-mkimage" --kernel "$work/kernel" -o "$work/quarn.img"
echo "demo: kernel $(stat -c %s "$work/kernel") bytes, image $(stat -c %s "$work/quarn.img") bytes" \
     "($work/quarn.img)"
echo "demo: booting it on QEMU's virt board (Cortex-A15, 256 MiB) through QEMU's own loader"
status=0
QEMU_AUDIO_DRV=none timeout "$boot_seconds" qemu-system-arm -M virt -cpu cortex-a15 -m 256M -nic none \
  -kernel "$work/quarn.img" -display none -monitor none -serial stdio -semihosting -no-reboot \
  </dev/null | tee "$work/boot.log" || status=$?
python3 "$top/scripts/demo_verdict.py" --kernel "$work/kernel" --output "$work/boot.log" \
  --status "$status" --seconds "$boot_seconds"
