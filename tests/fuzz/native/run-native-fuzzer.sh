#!/usr/bin/env bash
# Runs a libFuzzer program in one of two ways:
#   run-native-fuzzer.sh PROGRAM DEFAULT_RUNS DEFAULT_SEED WORK_DIR CORPUS_DIR [explore]
#
# By default every input of CORPUS_DIR is run once, then a fixed number of inputs made from a fixed
# seed, so that a run can be repeated input for input and a commit that does not touch the code
# under test cannot turn it red. Nothing is written into CORPUS_DIR.
#
# With "explore" the run starts from the corpus with a fresh seed (printed, for replay) for
# NIMBAL_FUZZ_SECONDS (60 by default); the inputs that reach new code go to WORK_DIR/found and
# failing ones to WORK_DIR/artifacts, and the run says how to add them to the corpus.
#
# Address layout randomisation is switched off: libFuzzer's comparison hints depend on addresses,
# and would otherwise make two runs of one seed differ. NIMBAL_FUZZ_SEED (not 0: libFuzzer takes 0
# as "choose one") and NIMBAL_FUZZ_COUNT override the seed and the number of inputs.
set -euo pipefail

program=${1:?program}
default_runs=${2:?default runs}
default_seed=${3:?default seed}
work=${4:?work folder}
corpus=${5:?corpus folder}
mode=${6:-fixed}

name=$(basename "$program")
artifacts=$work/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"

fuzz() {
  setarch "$(uname -m)" -R "$program" -max_len=4096 -print_final_stats=1 -timeout=25 -artifact_prefix="$artifacts/" "$@"
}

# libFuzzer reports on standard error: its summary always, the whole report when an input failed.
report_failure() {
  cat "$artifacts/log.txt"
  for input in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -f "$input" ] || continue
    echo "failing input $input:"
    od -An -tx1 -v "$input" | head -n 64
    echo "once the fault is mended, keep it in the corpus: cp '$input' '$corpus/'"
  done
}

summary() {
  grep -E '^(#[0-9]+\s+DONE|Done [0-9]+ runs|stat::number_of_executed_units)' "$artifacts/log.txt" || true
}

if [ "$mode" = explore ]; then
  seed=${NIMBAL_FUZZ_SEED:-}
  while [ -z "$seed" ] || [ "$seed" = 0 ]; do
    seed=$(( $(od -An -tu4 -N4 /dev/urandom) % 2147483647 ))
  done
  seconds=${NIMBAL_FUZZ_SECONDS:-60}
  limit=(-max_total_time="$seconds")
  if [ -n "${NIMBAL_FUZZ_COUNT:-}" ]; then
    limit=(-runs="$NIMBAL_FUZZ_COUNT")
  fi
  found=$work/found
  rm -rf "$found"
  mkdir -p "$found"
  echo "explore $name: seed $seed from the corpus $corpus (repeat with NIMBAL_FUZZ_SEED=$seed)"
  status=0
  # New inputs go to the first folder only: the corpus is read, never written.
  fuzz -seed="$seed" "${limit[@]}" "$found" "$corpus" 2>"$artifacts/log.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    report_failure
    echo "explore $name: seed $seed failed"
    exit "$status"
  fi
  summary
  count=$(find "$found" -type f | wc -l)
  echo "explore $name: seed $seed, $count new inputs in $found"
  if [ "$count" -gt 0 ]; then
    echo "to add those that reach code the corpus does not: '$program' -merge=1 '$corpus' '$found'"
  fi
  exit 0
fi

runs=${NIMBAL_FUZZ_COUNT:-$default_runs}
seed=${NIMBAL_FUZZ_SEED:-$default_seed}
if [ "$seed" = 0 ]; then
  echo "NIMBAL_FUZZ_SEED=0 would let libFuzzer choose a seed: give another" >&2
  exit 2
fi

# Inputs given as files are run once each, and nothing is written beside them.
mapfile -t inputs < <(find "$corpus" -type f | LC_ALL=C sort)
if [ "${#inputs[@]}" -eq 0 ]; then
  echo "fuzz $name: the corpus $corpus is empty" >&2
  exit 2
fi
echo "fuzz $name: ${#inputs[@]} inputs of $corpus"
status=0
fuzz "${inputs[@]}" 2>"$artifacts/log.txt" || status=$?
if [ "$status" -ne 0 ]; then
  report_failure
  exit "$status"
fi

echo "fuzz $name: seed $seed, $runs inputs (repeat with NIMBAL_FUZZ_SEED=$seed NIMBAL_FUZZ_COUNT=$runs)"
fuzz -seed="$seed" -runs="$runs" 2>"$artifacts/log.txt" || status=$?
if [ "$status" -ne 0 ]; then
  report_failure
  exit "$status"
fi
summary
