#!/usr/bin/env bash
# Sets up, builds and plays the show: only the packages and the targets
# that playing and installing need (kavro, and the tools flb and
# kavro-remix that cmake --install puts beside it), so the first play does
# not wait for the tests.
# Extra arguments go to kavro.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh play
dir=${KAVRO_BUILD_DIR:-build}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  # A first build for playing: no tests or benchmarks (their packages may
  # not be here); scripts/test.sh turns them on.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF > /dev/null
fi
cmake --build "$dir" -j"$(nproc)" --target kavro flb kavro-remix
exec "$dir/kavro" "$@"
