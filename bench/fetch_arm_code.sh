#!/usr/bin/env bash
# Writes several MiB of real ARM-state machine code to a file, the same bytes
# on every machine: the .text section (8.6 MiB) of the PARI/GP library in
# Debian bookworm's armel package (armel: ARMv5, ARM state), pinned by version
# and SHA-256. A private apt state fetches it and leaves the machine's apt
# configuration alone.
#
#   bash bench/fetch_arm_code.sh <output file>
#
# The package and apt state are kept next to the output file, so a second run
# needs no network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/script_help.sh"
source "$top/scripts/private_apt.sh"

die() { echo "fetch_arm_code: $*" >&2; exit 1; }
case ${1:-} in
  -h | --help) print_help "$0"; exit 0 ;;
  -*) refuse_argument "$0" "$1" ;;
esac
[ $# -eq 1 ] || die "usage: bash bench/fetch_arm_code.sh <output file>"

out=$1
package=libpari-gmp-tls8
version=2.15.2-1
deb_sha256=2a34079587bd27b7c20b004a141a1c5c32716e244eb9d2c6d2816a22ca3b322d
library_name=libpari-gmp-tls.so.2.15.2  # under the package's multiarch library directory

mkdir -p "$(dirname "$out")"
work=$(cd "$(dirname "$out")" && pwd)/armel-apt
deb=$work/download/${package}_${version}_armel.deb

fetch_package() {
  mkdir -p "$work/download"
  private_apt_state "$work" deb bookworm main armel || die "cannot fetch $package"
  echo "fetch_arm_code: fetching $package $version (armel)" >&2
  apt-get "${private_apt_options[@]}" -q update >/dev/null || die "apt-get update of the armel index failed"
  (cd "$work/download" && apt-get "${private_apt_options[@]}" -q download "$package=$version" >/dev/null) ||
    die "apt-get download of $package=$version failed"
}

verified() { echo "$deb_sha256  $deb" | sha256sum -c --quiet - >/dev/null 2>&1; }

if ! verified; then
  rm -f "$deb"
  fetch_package
  verified || die "$deb does not have the pinned SHA-256"
fi

rm -rf "$work/extract"
dpkg-deb -x "$deb" "$work/extract"
library=$(find "$work/extract/usr/lib" -name "$library_name" -type f | head -n 1)
[ -n "$library" ] || die "$library_name not found in $package"
llvm-objcopy -O binary --only-section=.text "$library" "$out.tmp"
mv "$out.tmp" "$out"
echo "$out ($(stat -c %s "$out") bytes, sha256 $(sha256sum "$out" | cut -d' ' -f1))"
