#!/usr/bin/env bash
# Benchmarks the XZ decoder against liblzma: fetches the ARM-code payload,
# compresses it the way the image does (one stream, CRC32, ARM filter, LZMA2
# preset 9), builds with -O2 (as Debian builds liblzma) and prints MiB/s of
# both and the ratio.
#
#   bash bench/run.sh [runs]   (default 10; the best run counts)
#   bash bench/run.sh --help
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/script_help.sh"
case ${1:-} in
  -h | --help) print_help "$0"; exit 0 ;;
  "" | [1-9] | [1-9][0-9]) [ $# -le 1 ] || refuse_argument "$0" "$2" ;;
  *) refuse_argument "$0" "$1" ;;
esac
build=${QUARN_BUILD_DIR:-$top/build}
deps=${QUARN_DEPS_DIR:-$build/deps}
bench_build=$build/bench-release
payload=$build/bench/arm-code.bin

bash "$top/bench/fetch_arm_code.sh" "$payload"
if [ ! "$payload.xz" -nt "$payload" ]; then
  xz -q -c --check=crc32 --arm --lzma2=preset=9 "$payload" >"$payload.xz.tmp"
  mv "$payload.xz.tmp" "$payload.xz"
fi

cmake -S "$top" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUARN_DEPS_DIR="$deps" -DQUARN_IMAGE=OFF >/dev/null
cmake --build "$bench_build" --target xz_bench >/dev/null
"$bench_build/bench/xz_bench" "$payload" "$payload.xz" "${1:-10}"
