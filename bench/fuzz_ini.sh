#!/bin/sh
# Builds the INI and profile reader fuzz target with clang and runs it for a
# bounded time. Not part of CI.
#
#   bench/fuzz_ini.sh [seconds] [build-dir]
#
# seconds defaults to 300; build-dir to $TMPDIR/zorv-fuzz-ini. The corpus is
# kept in build-dir/ini_corpus so that later runs start from it; a crash
# leaves its input in build-dir (crash-*, leak-*, timeout-*).
set -eu

seconds=${1:-300}
build=${2:-${TMPDIR:-/tmp}/zorv-fuzz-ini}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_BUILD_JOBS:-4}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$source_dir" -B "$build" \
  -DZORV_FUZZ=ON -DZORV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ini_fuzz -j "$jobs"

corpus="$build/ini_corpus"
mkdir -p "$corpus"
# A few well-formed inputs to start from: section, key and profile name,
# each ended by a backslash and one more byte, then the file's bytes.
if [ -z "$(ls -A "$corpus")" ]; then
  printf 'Configuration\\ region\\ \\ [Configuration]\nstorage_provider = AWS\n[AWS]\nregion=eu\n' \
    >"$corpus/seed-config"
  printf 'prod\\ k\\ \\ default= prod\n[prod]\nk = v\n[default]\nk=d\n' >"$corpus/seed-profile"
fi
cd "$build"
exec "$build/bin/ini_fuzz" "$corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1
