#!/usr/bin/env bash
# The release build, run as the README's release commands stand, must configure and build with
# Wine hidden from this machine: in a mount namespace of its own, every wine program on the search
# path and in the usual program folders is covered by /dev/null, and Wine's own folder by an empty
# one. The three files must come out, each a 32-bit Windows file that needs only system DLLs.
# Usage: release-without-wine.sh SOURCE_ROOT   (as root, for the mount namespace)
set -u
root=${1:?usage: release-without-wine.sh SOURCE_ROOT}

if [ "${2:-}" != --wine-hidden ]; then
  if ! unshare --mount true 2>/dev/null; then
    echo "SKIP a mount namespace cannot be made here (this test hides Wine as root)"
    exit 77
  fi
  exec unshare --mount "$0" "$root" --wine-hidden
fi

search_dirs="$PATH:/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin:/opt/bin"
# wine_left: prints every wine program a search of the usual folders would still find.
wine_left() {
  local dir file
  local IFS=:
  for dir in $search_dirs; do
    for file in "$dir"/wine*; do
      [ -f "$file" ] && [ -x "$file" ] && echo "$file"
    done
  done
  return 0
}

[ -d /usr/lib/wine ] && mount -t tmpfs -o size=1m,mode=0755 wine-hidden /usr/lib/wine
for file in $(wine_left | sort -u); do
  # A link's target may be covered already through another name.
  [ -x "$file" ] && mount --bind /dev/null "$file"
done
left=$(wine_left)
if [ -n "$left" ] || wine --version >/dev/null 2>&1; then
  echo "FAIL wine is still reachable: ${left:-wine --version runs}"
  exit 1
fi
echo "wine hidden"

# The README's release commands: the indented lines of its release section, run as they stand in
# a scratch copy of the sources (the preset builds in the checkout's build-release, which a
# developer's own release build may hold).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
commands=$(awk '/^## A release build/ { section = 1; next }
                /^## / { section = 0 }
                section && /^    / { sub(/^    /, ""); print }' "$root/README.md")
if ! grep -q -- '--preset release' <<<"$commands"; then
  echo "FAIL README.md has no release section with --preset release; found:"
  echo "$commands"
  exit 1
fi
source="$scratch/source"
mkdir "$source"
tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$source" -xf -
echo "running, from a copy of $root:"
echo "$commands"
if ! (cd "$source" && bash -euo pipefail -c "$commands") >"$scratch/build.log" 2>&1; then
  echo "FAIL the release build failed:"
  tail -n 40 "$scratch/build.log"
  exit 1
fi
if ! grep -q '^NIMBAL_BUILD_TESTS:BOOL=OFF$' "$source/build-release/CMakeCache.txt" ||
   ! grep -q '^NIMBAL_API_HOST:STRING=api.nimbalprivacy.com$' "$source/build-release/CMakeCache.txt"; then
  echo "FAIL the release build is not one without tests for api.nimbalprivacy.com:"
  grep -E '^NIMBAL_(BUILD_TESTS|API_HOST):' "$source/build-release/CMakeCache.txt"
  exit 1
fi

status=0
files=()
for name in NimbalService.exe NimbalCmdApi.dll NimbalMsgHost.exe; do
  file=$(find "$source/build-release" -name "$name" -type f | head -n 1)
  if [ -z "$file" ]; then
    echo "FAIL the release build made no $name"
    status=1
  else
    files+=("$file")
  fi
done
[ ${#files[@]} -gt 0 ] && { "$root/tests/deliverables/check-binaries.sh" "${files[@]}" || status=1; }
exit $status
