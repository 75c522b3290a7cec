#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests and those against the
# loopback peers (CTest starts and stops them), then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the
# test that trips it. The builds go to build/ and build-asan/ (or $BUILD_DIR
# and $ASAN_BUILD_DIR); $JOBS sets the parallelism (default: all cores).
# ZORV_SKIP_SANITIZE=1 leaves the sanitizer build out (for a quick local run).
# Exits with the first failing step's status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
asan_build="${ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 1200)

if [ "${ZORV_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S "$root" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON
  cmake --build "$asan_build" -j"$jobs"
  # Leak checking stays on; the programs the tests run inherit these too.
  export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd "$asan_build" && ctest --output-on-failure -j"$jobs" --timeout 1200)
fi
