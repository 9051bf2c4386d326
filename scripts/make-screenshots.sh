#!/usr/bin/env bash
# Draws the screenshots the desktop's software centres show
# (docs/screenshots/, named in dist/io.github.kavro.Kavro.metainfo.xml):
# snapshots of a headless show at 640 x 480, the start-up log as the text
# screen. Usage: scripts/make-screenshots.sh [path of kavro]
set -euo pipefail
cd "$(dirname "$0")/.."
kavro=$(readlink -f "${1:-build/kavro}")
out=$PWD/docs/screenshots
mkdir -p "$out"
"$kavro" --headless --data="$PWD/data" /480S \
  --snapshot=3000:"$out/startup.png" --snapshot=20000:"$out/warp.png" \
  --snapshot=70000:"$out/water.png" --snapshot=140000:"$out/tunnel.png" >/dev/null
ls -l "$out"
