#!/usr/bin/env bash
# What --help lists, the manual and the README list too: every host option,
# -h, and each exit code; the manual renders without a warning, and the
# desktop launcher runs the program with the installed icon's name.
set -u
kavro=$1
source=${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}
manual=$source/dist/kavro.6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

help=$("$kavro" --help) || fail "--help failed"
options=$(grep -oE '^  (-h, )?--[a-z-]+' <<< "$help" | grep -oE -- '--[a-z-]+' | sort -u)
[ "$(wc -l <<< "$options")" -ge 10 ] || fail "too few options found in --help: $options"
# The manual writes a minus as \-.
plain=$(sed 's/\\-/-/g' "$manual")
for option in $options -h; do
  grep -q -- "$option\b" <<< "$plain" || fail "the manual does not list $option"
  grep -q -- "\`$option" "$source/README.md" || fail "the README does not list $option"
done
for code in 0 1 2 3; do
  grep -qE "^  $code  " <<< "$help" || fail "--help does not list exit code $code"
  grep -qE "^\.B $code$" "$manual" || fail "the manual does not list exit code $code"
  grep -qE "^\| $code \|" "$source/README.md" || fail "the README does not list exit code $code"
done
if command -v groff > /dev/null; then
  warnings=$(groff -ww -z -man "$manual" 2>&1)
  [ -z "$warnings" ] || fail "the manual does not render cleanly: $warnings"
fi
grep -q '^Exec=kavro$' "$source/dist/kavro.desktop" || fail "the launcher does not run kavro"
grep -q '^Icon=kavro$' "$source/dist/kavro.desktop" || fail "the launcher's icon is not kavro"
[ $failures -eq 0 ] || exit 1
echo "ok"
