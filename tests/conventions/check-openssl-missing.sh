#!/usr/bin/env bash
# A configure whose OpenSSL folder lacks libcrypto stops at once with an error that names the
# script that builds it, for the architecture configured.
# Usage: check-openssl-missing.sh SOURCE_ROOT ARCH   (ARCH: i686 or x86_64)
set -u
root=${1:?usage: check-openssl-missing.sh SOURCE_ROOT ARCH}
arch=${2:?usage: check-openssl-missing.sh SOURCE_ROOT ARCH}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/openssl"

cmake -S "$root" -B "$scratch/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch-mingw.cmake" \
  -DNIMBAL_BUILD_TESTS=OFF -DNIMBAL_OPENSSL_PREFIX="$scratch/openssl" >"$scratch/log" 2>&1
result=$?
# CMake wraps the message's lines: join them before looking for the texts.
message=$(sed -n '/^CMake Error/,/^--/p' "$scratch/log" | tr -s ' \n' ' ')
if [ $result -eq 0 ] || ! grep -q "scripts/build-openssl.sh $arch " <<<"$message" ||
   ! grep -q "$scratch/openssl/lib/libcrypto.a" <<<"$message"; then
  echo "FAIL configure exit $result, without an error naming scripts/build-openssl.sh $arch and the file:"
  cat "$scratch/log"
  exit 1
fi
echo "ok: $message"
