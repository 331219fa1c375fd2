#!/usr/bin/env bash
# check-scripts.sh must find every kind of script it promises and fail on a finding in each: a
# scratch git checkout holds one faulty file of each kind (a tracked *.sh, an untracked script
# known by its first line only, a *.py) and a faulty script in an ignored build folder, and the
# check must name each faulty file but the ignored one, and pass once they are mended.
# Usage: check-scripts-catches.sh SOURCE_ROOT SHELLCHECK PYFLAKES
# shellcheck disable=SC2016  # the planted scripts' $1 is meant for them, not expanded here
set -u
root=${1:?usage: check-scripts-catches.sh SOURCE_ROOT SHELLCHECK PYFLAKES}
shellcheck=${2:?shellcheck program}
pyflakes=${3:?pyflakes program}
check="$root/tests/conventions/check-scripts.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$scratch" || exit 2
git init -q .
mkdir -p tools ci build
printf '/build/\n' >.gitignore
printf '#!/usr/bin/env bash\necho $1\n' >tools/unquoted.sh
printf '#!/bin/bash\ncd $1\n' >ci/run
printf 'import os\n' >unused.py
printf '#!/usr/bin/env bash\necho $1\n' >build/generated.sh
git add .gitignore tools/unquoted.sh unused.py

status=0
# expect KIND FILE...: the check of KIND fails and names each FILE, and names nothing in build/.
expect() {
  local kind=$1 program file output result missed=0
  shift
  [ "$kind" = shellcheck ] && program=$shellcheck || program=$pyflakes
  output=$("$check" "$kind" "$scratch" "$program" 2>&1)
  result=$?
  if [ $result -ne 1 ]; then
    echo "MISSED $kind: exit $result"; missed=1
  fi
  for file in "$@"; do
    if ! grep -q "$file" <<<"$output"; then echo "MISSED $kind: $file not named"; missed=1; fi
  done
  if grep -q 'build/' <<<"$output"; then echo "WRONG $kind: checked the ignored build folder"; missed=1; fi
  if [ $missed -eq 0 ]; then
    echo "caught $kind: $*"
  else
    echo "$output"; status=1
  fi
}
expect shellcheck tools/unquoted.sh ci/run
expect pyflakes unused.py

# Mended, each check passes.
printf '#!/usr/bin/env bash\necho "$1"\n' >tools/unquoted.sh
printf '#!/bin/bash\ncd "$1" || exit\n' >ci/run
printf 'import os\nprint(os.sep)\n' >unused.py
for kind in shellcheck pyflakes; do
  [ "$kind" = shellcheck ] && program=$shellcheck || program=$pyflakes
  if ! output=$("$check" "$kind" "$scratch" "$program" 2>&1); then
    echo "WRONG $kind fails on mended files:"; echo "$output"; status=1
  fi
done
exit $status
