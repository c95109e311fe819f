#!/usr/bin/env bash
# Installs what is missing, builds, compiles every source of the tool for the Mac (x86_64 and
# arm64; compiled only: nothing can be linked for the Mac here), then runs the whole test
# suite twice: built as users get it (BUILD_DIR, default build/), and built with
# AddressSanitizer, UndefinedBehaviorSanitizer and leak detection (BUILD_DIR-asan/), where any
# report fails the run. Last, every fuzz target replays its corpus and fuzzes for FUZZ_SECONDS
# (scripts/fuzz.sh, BUILD_DIR-fuzz/). BUILD_DIR may lie outside the project (relative paths
# are taken from the project folder). Every test runs in the Mac-like sandbox, which sees the
# project read-only: the suite writes only into the build folders and the sandbox's own roots
# there.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
scripts/install-deps.sh

# No folder may include one above it (platform < utils < logging < pimdb < uninstaller).
scripts/check-layers.sh

build_dir="${BUILD_DIR:-build}"
asan_dir="$build_dir-asan"
fuzz_dir="$build_dir-fuzz"

BUILD_DIR="$build_dir" scripts/build.sh
# Above platform/, only C-library calls that macOS 10.12 has (read from the built objects).
scripts/check-portable.sh "$build_dir"
# Every source of the tool compiles for both Macs, against the macOS headers.
step=$SECONDS
scripts/check-mac-compile.sh "$build_dir"
echo "test.sh: the compile for the Mac took $((SECONDS - step))s"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
echo "test.sh: plain build and tests took $((SECONDS - started))s"

# Sanitized run. The options reach every process of the suite: the sandbox keeps the
# environment through unshare and chroot, and the tool hands it on to what it starts.
# Address and leak reports go to files as well as failing their process, so that one in a
# child process whose exit status a test does not look at (an engine, a second tool
# instance) still fails the run; the folder is open to the sandbox's users, as the tool also
# runs as them, and the one folder of the build the sandbox binds writable. A request for more
# memory than there is gets NULL, as it does from the system's allocator, since the tests refuse
# memory that way to see the tool cope. Undefined-behaviour
# reports stay on standard error (this runtime ignores log_path for them), so the test log is
# searched for them too.
mkdir -p "$asan_dir"
reports="$(cd "$asan_dir" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"
sanitizer_env=(
  ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:strict_string_checks=1:log_exe_name=1:log_path=$reports/asan"
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1:log_exe_name=1:log_path=$reports/ubsan"
)
step=$SECONDS
env "${sanitizer_env[@]}" BUILD_DIR="$asan_dir" scripts/build.sh -DOMBIX_SANITIZE=ON
status=0
env "${sanitizer_env[@]}" MACROOT_BIND="$reports" ctest --test-dir "$asan_dir" --output-on-failure -j"$(nproc)" ||
  status=$?
# A request for more memory than there is, made on purpose by the tests that refuse memory,
# leaves only a warning line; any other line is a report.
reported=0
for report in "$reports"/*; do
  [[ -f "$report" ]] || continue
  grep -q -v -E "^==[^=]+==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$" "$report" || continue
  echo "==== sanitizer report $report"
  cat "$report"
  reported=1
done
if [[ $reported == 1 ]]; then
  echo "test.sh: the sanitizers reported errors (above)"
  status=1
fi
if grep -E -n "runtime error:|ERROR: (Address|Leak)Sanitizer" "$asan_dir/Testing/Temporary/LastTest.log"; then
  echo "test.sh: the sanitizers reported errors in the test output (above)"
  status=1
fi
echo "test.sh: sanitized build and tests took $((SECONDS - step))s"
[[ $status == 0 ]] || exit "$status"

step=$SECONDS
BUILD_DIR="$fuzz_dir" scripts/fuzz.sh
echo "test.sh: fuzzing took $((SECONDS - step))s; everything took $((SECONDS - started))s"
