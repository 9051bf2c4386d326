#!/usr/bin/env bash
# The README's remix walk-through, run exactly as it stands there, in a
# scratch copy of the checkout's top (build/ is this build, data/ a copy):
# the library is exported and imported back, and the show plays from a
# folder that holds only the new library, its music from the data folder.
set -u
kavro=$(readlink -f "$1")
build=$(readlink -f "$2")
source=${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}
[ -x "$build/kavro-remix" ] || { echo "kavro-remix not built: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The block below the README's marker, up to the closing fence.
awk '/tests\/readme_remix.sh runs this block/ { mark = 1; next }
     mark && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source/README.md" > "$work/walk.sh"
[ "$(grep -c . "$work/walk.sh")" -ge 3 ] || fail "no walk-through found in the README"

mkdir "$work/top" "$work/top/data"
ln -s "$build" "$work/top/build"
cp "$source/data/kavro.flb" "$source/data/kvpart1.xm" "$source/data/kvpart2.xm" "$work/top/data/"
# No display and no terminal here: the show plays headless.
(cd "$work/top" && env -u DISPLAY -u WAYLAND_DISPLAY bash -e "$work/walk.sh" < /dev/null > "$work/out" 2> "$work/err")
code=$?
[ $code -eq 0 ] || fail "the walk-through ended with $code: $(cat "$work/err")"
[ -f "$work/top/myshow/kavro.flb" ] || fail "no new library in myshow/"
cmp -s "$work/top/myshow/kavro.flb" "$source/data/kavro.flb" || fail "an unchanged export did not come back byte for byte"
grep -q 'production' "$work/out" || fail "the show did not reach its exit lines: $(tail -3 "$work/out")"
for f in kvpart1.xm kvpart2.xm; do
  grep -q "^kavro: $f is not here: playing .*/data/$f$" "$work/err" || fail "no line naming where $f came from: $(cat "$work/err")"
done
grep -q 'kavro.flb is not here' "$work/err" && fail "the folder's own library was not used"
echo "ok"
