#!/usr/bin/env bash
# The browser edition in Debian's headless Chromium (tests/web_edition.py):
# builds the site, then compares it with the native program.
# Usage: web_edition.sh KAVRO_PROGRAM BUILD_DIR   (skips, 77, without emcc,
# Chromium, chromedriver or python3-selenium)
set -euo pipefail
program=$1
build=$2
root=${KAVRO_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
python=/usr/bin/python3
for tool in emcc chromium chromedriver; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is missing (scripts/setup-debian.sh web)"; exit 77; }
done
"$python" -c 'import selenium' 2>/dev/null || { echo "skip: python3-selenium is missing"; exit 77; }
# The sanitizer build checks the same page against a slower program: the
# plain build's run is the one that counts.
if grep -q '^KAVRO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "skip: the browser edition is checked in the plain build"
  exit 77
fi
mkdir -p "$root/build-web"
flock "$root/build-web/.lock" "$root/scripts/build-web.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kavro-web-test.XXXXXX")
if "$python" "$root/tests/web_edition.py" "$root/build-web/site" "$program" "$work"; then
  rm -rf "$work"
else
  exit 1
fi
