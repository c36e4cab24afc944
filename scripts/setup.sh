#!/usr/bin/env bash
# Set up a fresh Debian 12 machine for building and testing Quarn, then build.
#
#   bash scripts/setup.sh            packages, dependency sources, build
#   bash scripts/setup.sh --no-build packages and dependency sources only
#
# Runs as root (it installs Debian packages). Safe to run again: what is
# already in place is kept.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_BUILD_DIR:-$top/build}
deps=$build/deps

die() { echo "setup: $*" >&2; exit 1; }

packages=(
  cmake ninja-build make python3
  clang lld llvm libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblzma-dev xz-utils
  device-tree-compiler
  qemu-system-arm qemu-efi-arm u-boot-qemu gdb-multiarch swtpm
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || die "packages missing (${missing[*]}); run as root to install them"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || die "apt-get update failed"
  apt-get install -y -q --no-install-recommends "${missing[@]}" || die "apt-get install failed"
}

# libfdt and the LZMA SDK's decoder come from upstream tarballs of Debian
# source packages (trixie). A private apt state fetches them without touching
# the machine's apt configuration.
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
  mkdir -p "$work"/{lists/partial,cache/archives/partial,parts.d,download}
  echo "deb-src http://deb.debian.org/debian trixie main" >"$work/sources.list"
  local apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts.d"
                  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
                  -o "APT::Sandbox::User=root")
  local file=$work/download/$2
  if [ ! -f "$file" ] || ! echo "$3  $file" | sha256sum -c --quiet - 2>/dev/null; then
    rm -f "$file"
    echo "setup: fetching $2"
    apt-get "${apt_opts[@]}" -q update >/dev/null || die "apt-get update of the trixie source index failed"
    # Some .dsc files and Debian tarballs are not on the mirror; only the
    # upstream tarball is needed, so a partial failure is expected.
    (cd "$work/download" && apt-get "${apt_opts[@]}" -q source --download-only "$1" >/dev/null 2>&1) || true
    [ -f "$file" ] || die "download of $2 ($1) failed"
  fi
  echo "$3  $file" | sha256sum -c --quiet - || die "checksum of $2 does not match"
}

fetch_libfdt() {
  local dest=$deps/dtc-$dtc_version
  if [ -f "$dest/.verified" ]; then return 0; fi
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
  if [ -f "$dest/.verified" ]; then return 0; fi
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

build_all() {
  local compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" \
        -DQUARN_DEPS_DIR="$deps" || die "configuring the build failed"
  cmake --build "$build" || die "the build failed"
  cmake -S "$top" -B "$build/san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON "${compilers[@]}" \
        -DQUARN_IMAGE=OFF -DQUARN_DEPS_DIR="$deps" || die "configuring the sanitizer build failed"
  cmake --build "$build/san" || die "the sanitizer build failed"
}

install_packages
mkdir -p "$deps"
fetch_libfdt
fetch_lzma_sdk
[ "${1:-}" = "--no-build" ] || build_all
echo "setup: done"
