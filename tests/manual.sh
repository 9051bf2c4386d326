#!/usr/bin/env bash
# What --help lists, the manual and the README list too: every host option,
# -h, and each exit code; the manual renders without a warning, and the
# desktop launcher runs the program with the installed icon's name, and
# the launcher and the AppStream file validate. flb's and kavro-remix's
# manuals name what their --help does; no --help is wider than 80 columns.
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
  for page in "$manual" "$source/dist/flb.1" "$source/dist/kavro-remix.1"; do
    warnings=$(groff -ww -z -man "$page" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page") does not render cleanly: $warnings"
  done
fi
# The tools' manuals name every command and option their --help does.
build=${2:-$(dirname "$kavro")}
for tool in flb kavro-remix; do
  [ -x "$build/$tool" ] || continue
  page=$(sed 's/\\-/-/g' "$source/dist/$tool.1")
  for word in $("$build/$tool" --help | grep -oE '^  (-[A-Za-z]|--[a-z-]+|[a-z]+) ' | tr -d ' ' | sort -u); do
    grep -q -- "$word" <<< "$page" || fail "$tool.1 does not name $word"
  done
done
for program in "$kavro" "$build/flb" "$build/kavro-remix"; do
  [ -x "$program" ] || continue
  wide=$("$program" --help | awk 'length($0) > 80')
  [ -z "$wide" ] || fail "$(basename "$program") --help has lines over 80 columns: $wide"
done
grep -q 'Alt+Enter' <<< "$help" && grep -q 'F11' <<< "$help" || fail "--help does not name Alt+Enter and F11"
grep -q '^Exec=kavro$' "$source/dist/kavro.desktop" || fail "the launcher does not run kavro"
grep -q '^Icon=kavro$' "$source/dist/kavro.desktop" || fail "the launcher's icon is not kavro"
if command -v desktop-file-validate > /dev/null; then
  out=$(desktop-file-validate "$source/dist/kavro.desktop" 2>&1) || fail "desktop-file-validate: $out"
fi
if command -v appstreamcli > /dev/null; then
  out=$(appstreamcli validate --no-net "$source/dist/io.github.kavro.Kavro.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
fi
[ $failures -eq 0 ] || exit 1
echo "ok"
