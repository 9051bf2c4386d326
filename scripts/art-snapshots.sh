#!/usr/bin/env bash
# The pictures as the show puts them on screen: snapshots of the headless
# show at the moments the artwork is judged at, laid out as one strip.
#
#   scripts/art-snapshots.sh OUT.png [MS ...]
#
# Without MS: the caption and the title over the warp, the pond at 50, 60
# and 75 s, the tunnel with the figure, and the closing logo as it fades in
# and at full strength. Needs a built build/kavro (or $KAVRO_BUILD_DIR) and
# ImageMagick's montage (both in scripts/setup-debian.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/art-snapshots.sh OUT.png [MS ...]}
shift
moments=("$@")
[ ${#moments[@]} -gt 0 ] || moments=(20000 30000 50000 60000 75000 100000 125000 150000 153500)
program=${KAVRO_BUILD_DIR:-build}/kavro
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
for ms in "${moments[@]}"; do args+=("--snapshot=$ms:$work/$ms.png"); done
"$program" --headless --data=data "${args[@]}" /200 >/dev/null
labelled=()
for ms in "${moments[@]}"; do labelled+=(-label "$((ms / 1000)).$((ms % 1000 / 100)) s" "$work/$ms.png"); done
montage "${labelled[@]}" -tile 3x -geometry +2+2 -background '#202028' -fill '#c0c0c8' \
  -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 10 -colors 256 "PNG8:$out"
echo "art-snapshots: ${#moments[@]} moments in $out"
