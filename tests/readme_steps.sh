#!/usr/bin/env bash
# The README from a fresh clone: its play, install and remix blocks, as
# they stand, in the order the README gives them. The play block builds
# and plays (headless here: no display, no terminal), the install block
# installs into a scratch DESTDIR, the remix block plays a rebuilt library;
# afterwards the clone's status is as clean as it was.
# Arguments: <kavro-path> <build-dir>.
set -uo pipefail
source=$(readlink -f "${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}")
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

git clone -q "$source" "$work/clone" || fail "cannot clone $source"
# block NAME: the block below the README's marker for NAME.
block() {
  awk -v name="$1" '$0 ~ "tests/readme_steps.sh runs this block: " name " " { mark = 1; next }
       mark && /^```sh$/ { inside = 1; next }
       inside && /^```$/ { exit }
       inside { print }' "$work/clone/README.md"
}
# Play, install, remix: the README's order is the order of the markers.
order=$(grep -o 'tests/readme_steps.sh runs this block: [a-z]*' "$work/clone/README.md" | awk '{ print $NF }' | tr '\n' ' ')
[ "$order" = "play install remix " ] || fail "the README's blocks come as '$order', not play, install, remix"

run() {  # run NAME: the block in the clone, no display, no terminal, a fresh environment
  block "$1" > "$work/$1.sh"
  [ -s "$work/$1.sh" ] || fail "no $1 block in the README"
  (cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY -u KAVRO_BUILD_DIR DESTDIR="$work/root" \
    bash -e "$work/$1.sh" < /dev/null > "$work/$1.out" 2> "$work/$1.err")
  local code=$?
  [ $code -eq 0 ] || fail "the $1 block ended with $code: $(tail -5 "$work/$1.err")"
}

run play
grep -q production "$work/play.out" || fail "the play block did not reach the exit lines: $(tail -3 "$work/play.out")"
run install
for f in kavro flb kavro-remix; do
  program=$work/root/usr/local/bin/$f
  [ -x "$program" ] || fail "the install block did not install $f"
  file "$program" | grep -q ", stripped" || fail "$f was installed with its debugging information"
done
[ -f "$work/root/usr/local/share/kavro/kavro.flb" ] || fail "the install block did not install the data"
run remix
grep -q production "$work/remix.out" || fail "the remixed show did not reach its exit lines: $(tail -3 "$work/remix.err")"
status=$(git -C "$work/clone" status --porcelain)
[ -z "$status" ] || fail "the walk-through left the checkout changed: $status"
echo "ok"
