#!/usr/bin/env bash
# Sets a Debian 12 machine up for building and testing Quarn, then builds.
#
#   bash scripts/setup.sh              packages, dependency sources, the main
#                                      build (build/) and the sanitizer build
#                                      (build/san/)
#   bash scripts/setup.sh --tool-only  the same, but builds only quarn-mkimage
#                                      and the test kernel (what the demo needs)
#   bash scripts/setup.sh --no-build   packages and dependency sources only
#   bash scripts/setup.sh --help       this text
#
# Runs as root when packages are missing (it installs them with apt-get).
# The dependency sources come through a private apt state from the mirror of
# the machine's own apt sources. Prints one line per stage and keeps the
# whole log in build/setup.log; a stage that fails shows the log's end.
# Safe to run again: what is already in place is kept.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
deps=$build/deps
log=$build/setup.log
source "$top/scripts/script_help.sh"
source "$top/scripts/private_apt.sh"

builds=all
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) print_help "$0"; exit 0 ;;
    --no-build) builds=none ;;
    --tool-only) builds=tool ;;
    *) refuse_argument "$0" "$1" ;;
  esac
  shift
done

die() { echo "setup: $*" >&2; exit 1; }

# stage <what> <command...>: runs the command with its output in the log,
# on one line of its own.
stage() {
  local what=$1
  shift
  printf 'setup: %s ... ' "$what"
  echo "=== $what" >>"$log"
  if ("$@") >>"$log" 2>&1; then
    echo ok
    return 0
  fi
  echo failed
  echo "setup: $what failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}

packages=(
  cmake ninja-build make python3
  clang lld llvm libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblzma-dev xz-utils
  device-tree-compiler
  qemu-system-arm qemu-efi-arm u-boot-qemu gdb-multiarch swtpm strace
)

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || die "apt-get update failed"
  apt-get install -y -q --no-install-recommends "$@" || die "apt-get install failed"
}

# libfdt and the LZMA SDK's decoder come from upstream tarballs of Debian
# source packages (trixie).
dtc_version=1.7.2
dtc_tarball=device-tree-compiler_${dtc_version}.orig.tar.xz
dtc_sha256=92d8ca769805ae1f176204230438fe52808f4e1c7944053c9eec0e649b237539
lzma_version=24.08
lzma_tarball=lzma_${lzma_version}+dfsg.orig.tar.gz
lzma_sha256=cdd888a2f444463b9aab3dda938738bd7585a68f38a8fbbf75a119570a0b9cd5

# fetch_tarball <source package>=<version> <tarball> <sha256>: the tarball,
# checked, in $deps/apt/download.
fetch_tarball() {
  local work=$deps/apt
  local file=$work/download/$2
  if [ ! -f "$file" ] || ! echo "$3  $file" | sha256sum -c --quiet - 2>/dev/null; then
    rm -f "$file"
    mkdir -p "$work/download"
    private_apt_state "$work" deb-src trixie main || die "cannot fetch $2"
    apt-get "${private_apt_options[@]}" -q update || die "apt-get update of the trixie source index failed"
    # Some .dsc files and Debian tarballs are not on the mirror; only the
    # upstream tarball is needed, so a partial failure is expected.
    (cd "$work/download" && apt-get "${private_apt_options[@]}" -q source --download-only "$1") || true
    [ -f "$file" ] || die "download of $2 ($1) failed"
  fi
  echo "$3  $file" | sha256sum -c --quiet - || die "checksum of $2 does not match"
}

fetch_libfdt() {
  local dest=$deps/dtc-$dtc_version
  fetch_tarball "device-tree-compiler=${dtc_version}-2" "$dtc_tarball" "$dtc_sha256"
  rm -rf "$dest"
  tar -xJf "$deps/apt/download/$dtc_tarball" -C "$deps" || die "cannot unpack $dtc_tarball"
  [ -f "$dest/libfdt/fdt_ro.c" ] || die "$dtc_tarball has no libfdt"
  touch "$dest/.verified"
}

# The LZMA SDK tarball holds its files under one oddly named directory; the
# C sources land in $deps/lzma-24.08.
fetch_lzma_sdk() {
  local dest=$deps/lzma-$lzma_version
  fetch_tarball "lzma=${lzma_version}+dfsg-2" "$lzma_tarball" "$lzma_sha256"
  rm -rf "$dest" "$deps/lzma-unpack"
  mkdir -p "$deps/lzma-unpack"
  tar -xzf "$deps/apt/download/$lzma_tarball" -C "$deps/lzma-unpack" || die "cannot unpack $lzma_tarball"
  local sources
  sources=$(find "$deps/lzma-unpack" -path '*/C/LzmaDec.c' | head -n 1)
  [ -n "$sources" ] || die "$lzma_tarball has no C/LzmaDec.c"
  mv "$(dirname "$sources")" "$dest"
  rm -rf "$deps/lzma-unpack"
  touch "$dest/.verified"
}

compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

configure_main() {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" \
        -DQUARN_DEPS_DIR="$deps"
}

configure_sanitizer() {
  cmake -S "$top" -B "$build/san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON "${compilers[@]}" \
        -DQUARN_IMAGE=OFF -DQUARN_DEPS_DIR="$deps"
}

mkdir -p "$deps"
: >"$log"
missing=$(missing_packages)
if [ -n "$missing" ]; then
  [ "$(id -u)" -eq 0 ] || die "packages missing ($(echo $missing)); run as root to install them"
  stage "installing $(echo $missing)" install_packages $missing
else
  echo "setup: packages ... all installed"
fi
if [ -f "$deps/dtc-$dtc_version/.verified" ]; then
  echo "setup: libfdt sources ... in place"
else
  stage "fetching the libfdt sources" fetch_libfdt
fi
if [ -f "$deps/lzma-$lzma_version/.verified" ]; then
  echo "setup: LZMA SDK sources ... in place"
else
  stage "fetching the LZMA SDK sources" fetch_lzma_sdk
fi

case $builds in
  all)
    stage "configuring build/" configure_main
    stage "building build/" cmake --build "$build"
    stage "configuring build/san/" configure_sanitizer
    stage "building build/san/" cmake --build "$build/san" ;;
  tool)
    stage "configuring build/" configure_main
    stage "building quarn-mkimage and the test kernel" cmake --build "$build" --target quarn-mkimage ;;
esac
echo "setup: done (log: $log)"
