#!/usr/bin/env bash
# Runs the allocation sweep of the built tool over every allocation of `--list`, `--all` and an
# uninstall from a configuration file (`--uninstallConfigPath`), or every STRIDE-th: each run
# fails one allocation and is judged as tests/blackbox/out_of_memory_test.cpp says. The suite
# itself runs every allocation of the first two and every 7th of the third. Each case runs in a
# sandbox of its own, without CTest's time limit.
#
#   scripts/alloc-sweep.sh [BUILD_DIR] [STRIDE]
#
# BUILD_DIR defaults to build/, STRIDE to 1. JOBS (default 4) cases run at once. Not under
# AddressSanitizer: its allocator cannot be made to fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)
export OMBIX_ALLOC_SWEEP_STRIDE=${2:-1}
jobs=${JOBS:-4}
tests="$build_dir/tests/blackbox_tests"
if [ ! -x "$tests" ]; then
  echo "no blackbox_tests in $build_dir: build first (scripts/build.sh)" >&2
  exit 2
fi

# "EveryAllocation/OutOfMemoryTest." followed by the indented case names.
cases=$("$tests" --gtest_list_tests --gtest_filter='EveryAllocation/OutOfMemoryTest.*' |
  awk '/^[^ ]/ { suite = $1; next } { print suite $1 }')
printf '%s\n' "$cases" |
  xargs -P "$jobs" -I{} tests/sandbox/macroot --base "$build_dir/macroots" --bind-ro "$build_dir" -- \
    "$tests" --gtest_filter={} --gtest_brief=1
echo "allocation sweep (stride $OMBIX_ALLOC_SWEEP_STRIDE): every case passed"
