#!/usr/bin/env bash
# Sets up, builds and plays the show. Extra arguments go to kavro.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
scripts/build.sh
exec build/kavro "$@"
