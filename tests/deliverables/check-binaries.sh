#!/usr/bin/env bash
# Each file must be a Windows file of the architecture (pei-i386 for the deliverables, which are
# 32-bit; pei-x86-64 for a test build on a machine that cannot run 32-bit Wine) and import only
# DLLs that Windows itself ships.
#   check-binaries.sh [--arch i686|x86_64] FILE...   (default i686)
set -u
arch=i686
if [ "${1:-}" = --arch ]; then
  arch=${2:?--arch takes i686 or x86_64}
  shift 2
fi
case "$arch" in
  i686) expected=pei-i386 ;;
  x86_64) expected=pei-x86-64 ;;
  *) echo "FAIL no Windows file format is known for the architecture '$arch'"; exit 2 ;;
esac
objdump="$arch-w64-mingw32-objdump"
system_dlls='^(kernel32|user32|advapi32|ole32|oleaut32|shell32|shlwapi|ws2_32|wtsapi32|userenv|iphlpapi|dbghelp|msvcrt|winhttp|httpapi|crypt32|bcrypt|rpcrt4|secur32|gdi32|version|netapi32|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for file in "$@"; do
  format=$("$objdump" -f "$file" | sed -n 's/.*file format //p')
  if [ "$format" != "$expected" ]; then
    echo "FAIL $file: format '$format'"
    status=1
  fi
  while read -r dll; do
    if ! echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dlls"; then
      echo "FAIL $file imports $dll"
      status=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  [ $status -eq 0 ] && echo "ok $file: $expected, imports $("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
done
exit $status
