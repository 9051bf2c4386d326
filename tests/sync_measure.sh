#!/usr/bin/env bash
# Sync through a real sound server, in short: 30 s of the show in a window
# under Xvfb, played into a PulseAudio null sink of the test's own, at the
# default latency and at PULSE_LATENCY_MSEC=200, with and without
# --sync=screen. The medians and the spread are checked with room for a
# busy machine (scripts/measure-sync.sh --check). Skipped without
# pulseaudio or Xvfb, and in a sanitizer build, whose timing says nothing.
set -u
build=$2
if grep -q '^KAVRO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "sync_measure: a sanitizer build: skipped"
  exit 77
fi
source_dir=${KAVRO_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
exec bash "$source_dir/scripts/measure-sync.sh" --build="$build" --seconds=30 \
  --runs="default:heard 200:heard 200:screen" --check
