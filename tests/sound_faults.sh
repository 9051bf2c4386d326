#!/usr/bin/env bash
# A sound server that never answers, and one stopped in the middle of the
# show: the countdown within 3 s, Esc answered at once, the pictures going
# on while the server is stopped, and its return noticed
# (scripts/sound-faults.sh --check). Skipped without pulseaudio or Xvfb,
# and in a sanitizer build, whose timing says nothing.
set -u
build=$2
if grep -q '^KAVRO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "sound_faults: a sanitizer build: skipped"
  exit 77
fi
source_dir=${KAVRO_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
exec timeout -k 10 240 bash "$source_dir/scripts/sound-faults.sh" --build="$build" --check
