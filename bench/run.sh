#!/usr/bin/env bash
# Benchmarks the XZ decoder against liblzma on both payloads
# (bench/fetch_arm_code.sh): compresses each the way the image does (one
# stream, CRC32, ARM filter, LZMA2 preset 9), builds with -O2 (as Debian
# builds liblzma) and prints, pinned to one core, the compressed bits per
# output byte, MiB/s of both and their ratio.
#
#   bash bench/run.sh [runs per round] [rounds]   (default 5 and 7)
#   bash bench/run.sh --help
#
# QUARN_BENCH_CPU names the core (default: the last one).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/script_help.sh"
case ${1:-} in
  -h | --help) print_help "$0"; exit 0 ;;
  -*) refuse_argument "$0" "$1" ;;
esac
for count in "$@"; do
  case $count in [1-9] | [1-9][0-9]) ;; *) refuse_argument "$0" "$count" ;; esac
done
[ $# -le 2 ] || refuse_argument "$0" "$3"
build=${QUARN_BUILD_DIR:-$top/build}
deps=${QUARN_DEPS_DIR:-$build/deps}
bench_build=$build/bench-release
cpu=${QUARN_BENCH_CPU:-$(($(nproc) - 1))}

cmake -S "$top" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUARN_DEPS_DIR="$deps" -DQUARN_IMAGE=OFF >/dev/null
cmake --build "$bench_build" --target xz_bench >/dev/null

for payload in kernel-like code; do
  file=$build/bench/$payload.bin
  bash "$top/bench/fetch_arm_code.sh" "$payload" "$file" >/dev/null
  if [ ! "$file.xz" -nt "$file" ]; then
    xz -q -c --check=crc32 --arm --lzma2=preset=9 "$file" >"$file.xz.tmp"
    mv "$file.xz.tmp" "$file.xz"
  fi
  echo "$payload payload, on core $cpu:"
  taskset -c "$cpu" "$bench_build/bench/xz_bench" "$file" "$file.xz" "${1:-5}" "${2:-7}"
done
