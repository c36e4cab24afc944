#!/usr/bin/env bash
# The main job, end to end: set the machine up and build (scripts/setup.sh),
# make a boot image from the project's test kernel with quarn-mkimage, and
# boot it in QEMU's "virt" board on a Cortex-A15 through QEMU's own boot
# loader. The test kernel prints what it was handed (r0-r2, CPSR, SCTLR, its
# entry address, a CRC32 of its unpacked bytes) and ends QEMU.
#
#   bash scripts/demo.sh [kernel size in bytes]   (default 4 MiB: the image moves itself)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
size=${1:-4194304}

bash "$top/scripts/setup.sh"

work=$build/demo
mkdir -p "$work"
python3 "$top/tests/kernel/make_test_kernel.py" --base "$build/arm/tests/kernel/test_kernel.bin" \
  --uart pl011:0x09000000 --size "$size" -o "$work/kernel"
"$build/quarn-mkimage" --kernel "$work/kernel" -o "$work/quarn.img"
echo "demo: kernel $(stat -c %s "$work/kernel") bytes, image $(stat -c %s "$work/quarn.img") bytes," \
     "CRC32 $(python3 -c 'import sys,zlib; print("%08x" % zlib.crc32(open(sys.argv[1],"rb").read()))' "$work/kernel")"
echo "demo: booting $work/quarn.img on virt (cortex-a15)"
QEMU_AUDIO_DRV=none timeout 30 qemu-system-arm -M virt -cpu cortex-a15 -m 256M -nic none \
  -kernel "$work/quarn.img" -display none -monitor none -serial stdio -semihosting -no-reboot
