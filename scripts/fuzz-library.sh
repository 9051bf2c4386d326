#!/usr/bin/env bash
# Builds the file library fuzzer with clang and runs it for a bounded time.
# Usage: scripts/fuzz-library.sh [SECONDS]   (default 60)
# Build and corpus go to build-fuzz/ (or $KAVRO_FUZZ_DIR); a crashing input
# is kept there as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz-library: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
dir=$(realpath -m "${KAVRO_FUZZ_DIR:-build-fuzz}")
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "fuzz-library: clang++ not found (scripts/setup-debian.sh installs it)" >&2
  exit 1
fi
cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
mkdir -p "$dir/corpus"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$dir/fuzz_file_library" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$dir/" "$dir/corpus" "$PWD/fuzz/seeds" 2>"$dir/fuzz.log" || {
  tail -n 40 "$dir/fuzz.log" >&2
  echo "fuzz-library: the fuzzer found a fault; input kept in $dir/" >&2
  exit 1
}
grep -E '^Done [0-9]+ runs' "$dir/fuzz.log" || tail -n 3 "$dir/fuzz.log"
grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$dir/fuzz.log" || true
