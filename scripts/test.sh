#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests and those against the
# loopback peers (CTest starts and stops them), with the Windows build's
# tests under Wine among them, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests that run
# threads built with ThreadSanitizer, where any report fails the test that
# trips it. The builds go to build/, build-asan/ and build-tsan/ (or
# $BUILD_DIR, $ASAN_BUILD_DIR, $TSAN_BUILD_DIR); $JOBS sets the parallelism
# of the builds (default: all cores), $TEST_JOBS how many tests CTest runs at
# once (default: three per core, since most tests spend their time waiting
# on the peers, at stall bounds, slow links and retry waits; the tests' time
# bounds leave room for that load). ZORV_SKIP_SANITIZE=1 leaves the sanitizer
# builds out (for a quick local run). Each step says how long it took.
# Exits with the first failing step's status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
asan_build="${ASAN_BUILD_DIR:-$root/build-asan}"
tsan_build="${TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${JOBS:-$(nproc)}"
test_jobs="${TEST_JOBS:-$((jobs * 3))}"

# Runs a step ("$@") and says how long it took.
timed() {
  local what="$1" start=$SECONDS
  shift
  "$@"
  echo "test.sh: $what took $((SECONDS - start)) s"
}

timed "setup" "$root/scripts/setup.sh"

# The Windows build of Quindle is part of this one (<build>/windows): its
# tests run under Wine in the same ctest run.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_WINDOWS=ON
timed "the build" cmake --build "$build" -j"$jobs"
timed "the tests" ctest --test-dir "$build" --output-on-failure -j"$test_jobs" --timeout 1200

if [ "${ZORV_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON -DZORV_WINDOWS=OFF
  timed "the AddressSanitizer build" cmake --build "$asan_build" -j"$jobs"
  # Leak checking stays on; the programs the tests run inherit these too.
  export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  timed "the AddressSanitizer tests" ctest --test-dir "$asan_build" --output-on-failure -j"$test_jobs" --timeout 1200

  # The tests that run threads, built with ThreadSanitizer.
  threaded=(transport_stress_itest quindle_recycle_itest upload_worker_test upload_run_test
            blob_transfer_test cell_database_test s3_provider_run_itest azure_provider_run_itest
            xml_reader_test)
  cmake -S "$root" -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_TSAN=ON -DZORV_WINDOWS=OFF
  timed "the ThreadSanitizer build" cmake --build "$tsan_build" -j"$jobs" --target Quindle "${threaded[@]}"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  timed "the ThreadSanitizer tests" ctest --test-dir "$tsan_build" --output-on-failure -j"$test_jobs" --timeout 1200 \
     -R "^($(IFS='|'; echo "${threaded[*]}"))\$"
fi
