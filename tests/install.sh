#!/usr/bin/env bash
# cmake --install puts the programs in bin/ and the data in share/kavro, and
# the installed program plays from any directory.
set -euo pipefail
kavro=$1
build=$2
prefix=$(mktemp -d)
away=$(mktemp -d)
trap 'rm -rf "$prefix" "$away"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kavro bin/flb share/kavro/kavro.flb share/kavro/kvpart1.xm share/kavro/kvpart2.xm; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
cd "$away"
"$prefix/bin/kavro" --headless --frame-log=frames.log >out.txt 2>err.txt || { cat err.txt; exit 1; }
grep -q "production" out.txt || { echo "no exit lines"; cat out.txt; exit 1; }
[ "$(grep -vc '^#' frames.log)" -gt 4000 ] || { echo "short show"; exit 1; }
"$prefix/bin/flb" list "$prefix/share/kavro/kavro.flb" | grep -q "p1_warn.raw" || { echo "flb list failed"; exit 1; }
"$prefix/bin/kavro" --help | grep -q -- "--headless" || { echo "no help"; exit 1; }
echo "installed program played from $away"
