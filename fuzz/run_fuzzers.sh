#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for SECONDS (default 60) from its committed corpus; new inputs go to a scratch folder, so
# the repository is left as it is. Exits non-zero on the first crash or broken invariant, which
# libFuzzer leaves as a crash-* file in the scratch folder.
#
#   fuzz/run_fuzzers.sh [SECONDS]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
cd "$root"
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz

scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-fuzz-XXXXXX")"
total=0
for target in conversion header number_text; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! (cd "$scratch" && "$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" \
        -print_final_stats=1 "$scratch/$target" "$root/fuzz/corpus/$target") > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target: FAILED, inputs and log in $scratch" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  corpus=$(find "$scratch/$target" -type f | wc -l)
  echo "fuzz_$target: $runs runs in ${seconds}s, no crash, $corpus new corpus inputs"
  total=$((total + runs))
done
echo "fuzzing: $total runs in all, no crash"
rm -rf "$scratch"
