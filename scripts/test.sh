#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs every test under Wine.
set -euo pipefail
source "$(dirname "$0")/env.sh"

"$NIMBAL_ROOT/scripts/setup.sh"
"$NIMBAL_ROOT/scripts/build.sh"
cd "$BUILD_DIR"
# The explore.* fuzzing tests take a fresh seed each run: they run only when asked for by label
# (-L explore), so that the suite gives the same answer for the same code.
labels=(-LE explore)
for arg in "$@"; do
  case $arg in -L* | --label-regex*) labels=() ;; esac
done
status=0
ctest -j"$(nproc)" --output-on-failure --timeout 900 "${labels[@]}" "$@" || status=$?
# Whatever a failed test left running in a prefix ends here too (each lane and each end-to-end
# road has a prefix of its own), and so do the lanes' mock APIs and the roads' OpenVPN peer.
for prefix in "$BUILD_DIR"/wine-*/; do
  "$NIMBAL_ROOT/scripts/wine-prefix.sh" stop "${prefix%/}"
done
pkill -f "openvpn --cd $BUILD_DIR/main-job/peer" 2>/dev/null || true
for state in "$BUILD_DIR"/mock-api*/; do
  [ -d "$state" ] || continue
  python3 "$NIMBAL_ROOT/tests/tools/mockapi/mockapi.py" stop --state-dir "${state%/}"
done
exit $status
