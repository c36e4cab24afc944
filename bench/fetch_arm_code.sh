#!/usr/bin/env bash
# Writes one of the benchmark payloads to a file, the same bytes on every
# machine, taken from a library in a Debian bookworm armel package (armel:
# ARMv5, ARM state) pinned by version and SHA-256:
#
#   code         the .text section (8.6 MiB) of the PARI/GP library: ARM code
#                alone
#   kernel-like  the .text, .rodata, .data.rel.ro and .data sections
#                (16.7 MiB) of the GDAL library, back to back: code, read-only
#                data and relocated data, as a kernel image holds them
#
# A private apt state fetches the package and leaves the machine's apt
# configuration alone.
#
#   bash bench/fetch_arm_code.sh code|kernel-like <output file>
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
[ $# -eq 2 ] || die "usage: bash bench/fetch_arm_code.sh code|kernel-like <output file>"

payload=$1
out=$2
case $payload in
  code)
    package=libpari-gmp-tls8
    version=2.15.2-1
    deb_sha256=2a34079587bd27b7c20b004a141a1c5c32716e244eb9d2c6d2816a22ca3b322d
    library_name=libpari-gmp-tls.so.2.15.2  # under the package's multiarch library directory
    sections=(.text)
    ;;
  kernel-like)
    package=libgdal32
    version=3.6.2+dfsg-1+b2
    deb_sha256=8d13238c2ccf3b96ff062a36f77fa86cbaa1bb7284f8bfad31dc351dc446f677
    library_name=libgdal.so.32.3.6.2
    sections=(.text .rodata .data.rel.ro .data)
    ;;
  *) die "unknown payload $payload (code or kernel-like)" ;;
esac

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

describe() { echo "$out ($(stat -c %s "$out") bytes, sha256 $(sha256sum "$out" | cut -d' ' -f1))"; }

# A payload made from this package by this script is kept.
if [ "$out" -nt "$deb" ] && [ "$out" -nt "$0" ]; then
  describe
  exit 0
fi

extract=$work/extract-$payload
rm -rf "$extract"
dpkg-deb -x "$deb" "$extract"
library=$(find "$extract/usr/lib" -name "$library_name" -type f | head -n 1)
[ -n "$library" ] || die "$library_name not found in $package"
: >"$out.tmp"
for section in "${sections[@]}"; do
  llvm-objcopy -O binary --only-section="$section" "$library" "$out.section"
  cat "$out.section" >>"$out.tmp"
done
rm -f "$out.section"
mv "$out.tmp" "$out"
describe
