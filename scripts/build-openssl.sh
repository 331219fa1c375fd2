#!/usr/bin/env bash
# Builds OpenSSL's libcrypto for mingw from Debian's source package into the cache.
# Skipped when the cache already holds it.
#   build-openssl.sh [ARCH]   i686 or x86_64 (default: the architecture the tests run, NIMBAL_ARCH)
set -euo pipefail
source "$(dirname "$0")/env.sh"

arch=${1:-$NIMBAL_ARCH}
case "$arch" in
  i686) target=mingw ;;
  x86_64) target=mingw64 ;;
  *) echo "build-openssl.sh: no OpenSSL target for the architecture '$arch'" >&2; exit 2 ;;
esac
prefix=$(openssl_prefix "$arch")
[ -f "$prefix/lib/libcrypto.a" ] && [ -f "$prefix/include/openssl/aes.h" ] && exit 0

echo "Building OpenSSL libcrypto for $arch mingw into $prefix"
# Debian's default sources carry no source entries: add one for the main archive
# (the security archive's source files are not always served), then refresh the lists.
src_list=/etc/apt/sources.list.d/nimbal-deb-src.sources
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Package: openssl'; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk 'BEGIN{RS=""; ORS="\n\n"} /debian-security/ {next} {sub(/^Types: deb\n/, "Types: deb-src\n"); print}' \
      /etc/apt/sources.list.d/debian.sources > "$src_list"
  else
    grep '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' > "${src_list%.sources}.list"
  fi
  apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get source --download-only openssl >/dev/null 2>&1
tarballs=(openssl_*.orig.tar.*)
tar xf "${tarballs[0]}"
cd openssl-*/
./Configure "$target" no-shared no-asm no-tests no-module no-engine no-dso \
  --cross-compile-prefix="$arch-w64-mingw32-" --prefix="$prefix" --libdir=lib >/dev/null
make -j"$(nproc)" build_libs >/dev/null 2>&1
mkdir -p "$prefix"
make install_dev >/dev/null
