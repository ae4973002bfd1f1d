#!/usr/bin/env bash
# tests/fuzz/run_fuzzers.sh SECONDS [BUILD_DIR [WHAT...]]
#
# Runs every fuzz_* target built in BUILD_DIR (default: build-sanitize, configured with
# -DORVEL_FUZZ=ON), or only fuzz_WHAT for each WHAT given, for SECONDS each, one after the other,
# and prints the executions and the coverage of each. The corpus grows in BUILD_DIR/fuzz/corpus/<what>, starting from the seeds in
# tests/fuzz/corpus/<what>; an input that breaks a target is saved in BUILD_DIR/fuzz/artifacts and
# the script ends with status 1.
set -euo pipefail

seconds=${1:?usage: $0 SECONDS [BUILD_DIR [WHAT...]]}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${2:-$here/../../build-sanitize}" && pwd)
shift $(($# < 2 ? $# : 2))
export LSAN_OPTIONS="suppressions=$here/../sanitize/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

targets=("$build"/tests/fuzz/fuzz_*)
if [ $# -gt 0 ]; then
  targets=()
  for what in "$@"; do targets+=("$build/tests/fuzz/fuzz_$what"); done
fi
for target in "${targets[@]}"; do
  if [ ! -x "$target" ]; then
    echo "No fuzz target $target: configure $build with clang and -DORVEL_FUZZ=ON." >&2
    exit 1
  fi
done
mkdir -p "$build/fuzz/artifacts"
failed=()
for target in "${targets[@]}"; do
  what=${target##*/fuzz_}
  corpus=$build/fuzz/corpus/$what
  log=$build/fuzz/$what.log
  mkdir -p "$corpus"
  max_len=4096
  # Each soil of a batch runs the engine twice: short lists keep the runs quick.
  [ "$what" = soil_list_batch ] && max_len=512
  if "$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz/artifacts/$what-" "$corpus" "$here/corpus/$what" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' || true)
    printf 'fuzz_%-18s %10s runs in %s s; %s\n' "$what" "$runs" "$seconds" "$coverage"
  else
    failed+=("fuzz_$what")
    printf 'fuzz_%-18s FAILED; the input is in %s, the log in %s:\n' "$what" \
      "$build/fuzz/artifacts" "$log"
    grep -E 'ERROR|SUMMARY|fuzz check|runtime error|Test unit written' "$log" | head -20 || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
