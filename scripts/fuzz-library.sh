#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for its share of a bounded time:
# the file library reader, the XM check before libxmp, the PNG import of
# kavro-remix.
# Usage: scripts/fuzz-library.sh [SECONDS [TARGET...]]   (default 60, all)
# Build and corpora go to build-fuzz/ (or $KAVRO_FUZZ_DIR); a crashing input
# is kept there as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz-library: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
shift || true
# target, its seed folder, the longest input
all="file_library:library:8192 xm_check:xm:65536 png_import:png:65536"
targets=${*:-file_library xm_check png_import}
dir=$(realpath -m "${KAVRO_FUZZ_DIR:-build-fuzz}")
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "fuzz-library: clang++ not found (scripts/setup-debian.sh installs it)" >&2
  exit 1
fi
cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
count=$(echo $targets | wc -w)
share=$(( seconds / count )); [ "$share" -ge 1 ] || share=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in $targets; do
  spec=$(echo "$all" | tr ' ' '\n' | grep "^$target:" || true)
  [ -n "$spec" ] || { echo "fuzz-library: no fuzzer called $target" >&2; exit 2; }
  seeds=$(echo "$spec" | cut -d: -f2)
  maxlen=$(echo "$spec" | cut -d: -f3)
  mkdir -p "$dir/corpus-$target"
  log="$dir/fuzz-$target.log"
  "$dir/fuzz_$target" -max_total_time="$share" -max_len="$maxlen" -print_final_stats=1 \
    -artifact_prefix="$dir/$target-" "$dir/corpus-$target" "$PWD/fuzz/seeds/$seeds" 2>"$log" || {
    tail -n 40 "$log" >&2
    echo "fuzz-library: fuzz_$target found a fault; input kept in $dir/" >&2
    exit 1
  }
  echo "fuzz_$target: $(grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log")"
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done
