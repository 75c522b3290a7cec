#!/bin/sh
# Builds the cell database fuzz target with clang and runs it for a bounded
# time. Not part of CI.
#
#   bench/fuzz_cells.sh [seconds] [build-dir]
#
# seconds defaults to 600; build-dir to $TMPDIR/zorv-fuzz-cells. The corpus is
# kept in build-dir/cell_database_corpus so that later runs start from it;
# a crash leaves its input in build-dir (crash-*, leak-*, timeout-*).
set -eu

seconds=${1:-600}
build=${2:-${TMPDIR:-/tmp}/zorv-fuzz-cells}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_BUILD_JOBS:-4}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$source_dir" -B "$build" \
  -DZORV_FUZZ=ON -DZORV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target cell_database_fuzz -j "$jobs"

corpus="$build/cell_database_corpus"
mkdir -p "$corpus"
cd "$build"
exec "$build/bin/cell_database_fuzz" "$corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1
