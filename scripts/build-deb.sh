#!/usr/bin/env bash
# Builds the Debian package kavro_VERSION_ARCH.deb into build-deb/ (or
# $KAVRO_DEB_DIR) from a clean copy of the checkout's tracked files, so
# nothing of an earlier build/ gets in. Installs the build dependencies of
# debian/control first when some are missing (as root, through
# mk-build-deps), then runs dpkg-buildpackage -us -uc -b and lintian.
# Install the result with: apt-get install ./build-deb/kavro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$(mkdir -p "${KAVRO_DEB_DIR:-build-deb}" && cd "${KAVRO_DEB_DIR:-build-deb}" && pwd)
scripts/setup-debian.sh deb

if ! dpkg-checkbuilddeps debian/control 2>/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    dpkg-checkbuilddeps debian/control || true
    echo "build-deb: run as root to install the build dependencies" >&2
    exit 1
  fi
  scratch=$(mktemp -d)
  (cd "$scratch" && DEBIAN_FRONTEND=noninteractive mk-build-deps --install --remove \
    --tool 'apt-get -y -qq --no-install-recommends' "$top/debian/control") >/dev/null
  rm -rf "$scratch"
fi

version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/kavro-$version
mkdir "$tree"
# The tracked files as they are now (edits included), nothing untracked.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$tree"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$tree"
fi
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"${KAVRO_DEB_JOBS:-$(nproc)}" >"$work/build.log" 2>&1) ||
  { tail -40 "$work/build.log" >&2; echo "build-deb: dpkg-buildpackage failed" >&2; exit 1; }
rm -f "$out"/kavro_*.deb "$out"/kavro-dbgsym_*.deb "$out"/kavro_*.buildinfo "$out"/kavro_*.changes
cp "$work"/kavro_*.deb "$work"/kavro_*.buildinfo "$work"/kavro_*.changes "$out"/
cp "$work"/kavro-dbgsym_*.deb "$out"/ 2>/dev/null || true
# Errors fail the build; warnings are shown.
lintian --fail-on error "$out"/kavro_*.changes
ls "$out"/kavro_*.deb
