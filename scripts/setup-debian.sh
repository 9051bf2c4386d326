#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing need.
# Run as root; installs only what is missing.
# Usage: scripts/setup-debian.sh [play|test|web|deb]   (default: test, which
# includes the others; web adds the browser edition's compiler and browser,
# deb the tools that build and check the Debian package)
set -euo pipefail
what=${1:-test}
play=(
  build-essential cmake pkg-config
  libsdl2-dev libxmp-dev libpng-dev zlib1g-dev libchafa-dev libpulse-dev libasound2-dev libxxhash-dev
  libncurses-dev console-setup-linux
)
test=(
  libopenmpt-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core libebur128-dev
  clang libclang-rt-14-dev
  xvfb x11-apps x11-utils xdotool tmux sox ffmpeg openmpt123 imagemagick
  pulseaudio pulseaudio-utils
  fluid-soundfont-gm
)
deb=(
  debhelper devscripts equivs dpkg-dev lintian appstream desktop-file-utils
)
web=(
  emscripten dpkg-dev chromium chromium-driver python3-selenium
)
case "$what" in
  play) packages=("${play[@]}") ;;
  test) packages=("${play[@]}" "${test[@]}" "${web[@]}" "${deb[@]}") ;;
  web) packages=("${play[@]}" "${web[@]}") ;;
  deb) packages=("${deb[@]}") ;;
  *) echo "setup: unknown group '$what' (play, test, web or deb)" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run as root, or install them with apt-get" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
