#!/usr/bin/env bash
# Runs shellcheck over the project's shell scripts or pyflakes over its Python, and fails on any
# finding. Shell scripts are the *.sh files and those whose first line runs sh or bash (.ci/run);
# Python is the *.py files and those whose first line runs python. The files are those git knows
# in SOURCE_ROOT, tracked or new and not ignored (so no build folder), or, outside a git checkout,
# every file but those of build*/ folders. shellcheck reads its settings from .shellcheckrc.
# Usage: check-scripts.sh shellcheck|pyflakes SOURCE_ROOT [PROGRAM]   (PROGRAM: the checker to run)
set -u
kind=${1:?usage: check-scripts.sh shellcheck|pyflakes SOURCE_ROOT [PROGRAM]}
root=${2:?usage: check-scripts.sh shellcheck|pyflakes SOURCE_ROOT [PROGRAM]}
case "$kind" in
  shellcheck) program=${3:-shellcheck}; suffix=.sh; interpreter='(ba)?sh' ;;
  pyflakes) program=${3:-pyflakes3}; suffix=.py; interpreter='python[0-9.]*' ;;
  *) echo "check-scripts.sh: no checker '$kind'" >&2; exit 2 ;;
esac
cd "$root" || exit 2

# project_files: every file of the checkout, one relative path a line.
project_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -path './.git' -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||'
  fi
}

files=()
while IFS= read -r file; do
  [ -f "$file" ] || continue  # a tracked file deleted in the work tree
  if [[ "$file" == *"$suffix" ]] ||
     head -n 1 "$file" 2>/dev/null | grep -Eq "^#!(/usr)?/bin/(env )?$interpreter( |\$)"; then
    files+=("$file")
  fi
done < <(project_files | sort)

if [ ${#files[@]} -eq 0 ]; then
  echo "FAIL no file for $kind found in $root"
  exit 1
fi
if ! "$program" "${files[@]}"; then
  echo "FAIL $kind reports the findings above, in ${#files[@]} files checked"
  exit 1
fi
echo "ok: $kind finds nothing in ${#files[@]} files: ${files[*]}"
