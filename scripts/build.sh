#!/usr/bin/env bash
# Configures and builds everything (the deliverables and the tests) in $BUILD_DIR, printing
# CMake's and make's progress. It installs nothing: run setup.sh (or test.sh) once before.
# This is the test build, CMakePresets.json's "test" (the API host is the mock's, and the intervals
# that hold back clients' check-ins and log uploads are a second or two, so that tests asking back
# to back wait little), here with this checkout's build folder, architecture, OpenSSL and mock port.
set -euo pipefail
source "$(dirname "$0")/env.sh"

toolchain="$NIMBAL_ROOT/cmake/toolchain-$NIMBAL_ARCH-mingw.cmake"
# A build folder configured for the other architecture is configured anew.
configured=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$configured" ] && [ "$configured" != "$toolchain" ]; then
  echo "$BUILD_DIR was configured with $configured: configuring it anew for $NIMBAL_ARCH"
  rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
fi
cmake -S "$NIMBAL_ROOT" --preset test -B "$BUILD_DIR" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DNIMBAL_OPENSSL_PREFIX="$OPENSSL_PREFIX" \
  -DNIMBAL_API_HOST="localhost:$NIMBAL_MOCK_API_PORT" -DNIMBAL_MOCK_API_PORT="$NIMBAL_MOCK_API_PORT" \
  -DNIMBAL_MOCK_API_CERT_DIR="$MOCK_API_CERT_DIR" "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)" -- --no-print-directory
