#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests and those against the
# loopback peers (CTest starts and stops them). The build goes to build/, or
# to $BUILD_DIR; $JOBS sets the parallelism (default: all cores). Exits with
# ctest's status.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"

cd "$build"
status=0
ctest --output-on-failure -j"$jobs" --timeout 1200 || status=$?
exit "$status"
