#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (into BUILD_DIR, default build-fuzz) and runs each
# for FUZZ_SECONDS (default 10), FUZZ_JOBS targets at a time (default: the number of cores).
# Every target runs inside tests/sandbox/macroot, from the build folder, which it sees
# read-only but for its own corpus folder and the artifacts folder: nothing it writes reaches
# the project, the host's macOS folders or /tmp. Each starts from fuzz/corpus/<target> (seeds and
# kept regression inputs, all replayed first) plus what earlier runs found
# (BUILD_DIR/corpus/<target>, where new inputs go); a crash, leak or hang fails the run and
# leaves its input in BUILD_DIR/artifacts/.
#
#   scripts/fuzz.sh                          every target, FUZZ_SECONDS each
#   FUZZ_SECONDS=600 scripts/fuzz.sh xml_parser_fuzz   one target for ten minutes
#   FUZZ_NO_BUILD=1 ...                      skip the build
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
build_dir="${BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-10}"
jobs="${FUZZ_JOBS:-$(nproc)}"

if [[ "${FUZZ_NO_BUILD:-0}" != 1 ]]; then
  CC=clang CXX=clang++ BUILD_DIR="$build_dir" scripts/build.sh -DOMBIX_FUZZ=ON -DOMBIX_TESTS=OFF
fi
build_dir=$(cd "$build_dir" && pwd)

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
  done
fi

# Any report ends the input with a failure; leaks are reports too.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"

mkdir -p "$build_dir/artifacts" "$build_dir/fuzz-logs" "$build_dir/macroots"
run_one() {
  local target=$1
  local binary="$build_dir/fuzz/$target"
  local log="$build_dir/fuzz-logs/$target.log"
  [[ -x "$binary" ]] || { echo "fuzz: no target $target" >"$log"; return 1; }
  mkdir -p "$build_dir/corpus/$target"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$build_dir/artifacts/$target-")
  [[ -f "fuzz/$target.dict" ]] && args+=(-dict="$project/fuzz/$target.dict")
  local corpora=("$build_dir/corpus/$target")
  [[ -d "fuzz/corpus/$target" ]] && corpora+=("$project/fuzz/corpus/$target")
  local status=0
  (cd "$build_dir" && "$project/tests/sandbox/macroot" --base "$build_dir/macroots" --bind-ro "$build_dir" \
     --bind "$build_dir/corpus/$target" --bind "$build_dir/artifacts" -- \
     "$binary" "${args[@]}" "${corpora[@]}") >"$log" 2>&1 || status=$?
  echo "$status" >"$build_dir/fuzz-logs/$target.status"
}

for target in "${targets[@]}"; do
  rm -f "$build_dir/fuzz-logs/$target.status"
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || true; done
  run_one "$target" &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  log="$build_dir/fuzz-logs/$target.log"
  if [[ "$(cat "$build_dir/fuzz-logs/$target.status" 2>/dev/null)" == 0 ]]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $target: ok, ${runs:-?} inputs in ${seconds}s"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FAILED (log: $log)"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed == 0 ]]
