# shellcheck shell=bash
# Common locations, sourced by the other scripts.
# shellcheck disable=SC2034  # the variables are read by the scripts that source this file
NIMBAL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NIMBAL_CACHE="${NIMBAL_CACHE:-/var/cache/nimbal}"
# The Windows architecture of the build that the tests and the main job run. The deliverables are
# 32-bit (i686), and are tested as such wherever the machine runs 32-bit x86 programs, as 32-bit
# Wine needs. Some virtual machines' kernels refuse those; there the same sources are built and run
# as 64-bit Windows programs (x86_64) under 64-bit Wine. The release build is 32-bit everywhere.
if [ -z "${NIMBAL_ARCH:-}" ]; then
  if "$NIMBAL_ROOT/scripts/runs-32bit-code.sh"; then NIMBAL_ARCH=i686; else NIMBAL_ARCH=x86_64; fi
fi
export NIMBAL_ARCH
# openssl_prefix ARCH: where OpenSSL's libcrypto for that mingw architecture is built.
openssl_prefix() { echo "$NIMBAL_CACHE/openssl-$1-mingw"; }
OPENSSL_PREFIX=$(openssl_prefix "$NIMBAL_ARCH")
BUILD_DIR="${BUILD_DIR:-$NIMBAL_ROOT/build}"
# The mock vendor API of the tests: its loopback port (the build's API host is localhost at this
# port; give each worktree that tests at the same time its own) and its certificate.
NIMBAL_MOCK_API_PORT="${NIMBAL_MOCK_API_PORT:-18443}"
MOCK_API_CERT_DIR="$NIMBAL_CACHE/mock-api"
export WINEDEBUG=-all
# Debian installs OpenVPN in /usr/sbin, which an ordinary user's PATH may lack.
case ":$PATH:" in *:/usr/sbin:*) ;; *) export PATH="$PATH:/usr/sbin" ;; esac
# No Mono or Gecko install prompts when a prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="
