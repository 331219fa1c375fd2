#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet when all are present.
set -euo pipefail

source "$(dirname "$0")/env.sh"

packages=(wine wine64 mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libboost-dev
          googletest openvpn cmake make python3 openssl ca-certificates curl binutils-mingw-w64-i686
          binutils-mingw-w64-x86-64 dpkg-dev chromium clang libclang-rt-14-dev libssl-dev
          shellcheck pyflakes3 clang-format)
if [ "$NIMBAL_ARCH" = i686 ]; then
  packages+=(wine32:i386)
elif dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  # Debian's wine command prefers the 32-bit loader whenever it is installed, and this machine
  # cannot start it: without it, wine runs the 64-bit loader.
  echo "This machine does not run 32-bit x86 programs: removing wine32:i386, which cannot start here"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq wine32:i386 >/dev/null
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$NIMBAL_ARCH" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
