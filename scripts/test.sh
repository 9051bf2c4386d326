#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
scripts/build.sh -DKAVRO_TESTS=ON -DKAVRO_BENCH=ON
ctest --test-dir "${KAVRO_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 600
