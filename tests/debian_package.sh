#!/usr/bin/env bash
# The Debian package: scripts/build-deb.sh builds it from the checkout's
# tracked files (lintian without errors), it holds what a desktop and a
# user expect, and, as root, apt-get installs it; the installed program
# then plays headless as an unprivileged user from a folder of its own and
# its frame log is this build's, byte for byte, and a recording finds its
# module in /usr/lib/TRIPLET/kavro. The package is removed
# again afterwards. Not root: the contents are checked and the test is
# skipped (77). Arguments: <kavro-path> <build-dir>.
set -uo pipefail
kavro=$(readlink -f "$1")
source=$(readlink -f "${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}")
for tool in dpkg-buildpackage dh lintian dpkg-checkbuilddeps; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
(cd "$source" && dpkg-checkbuilddeps debian/control) 2>/dev/null ||
  { echo "the build dependencies are not all installed: skipped"; exit 77; }
work=$(mktemp -d)
installed=0
cleanup() {
  [ $installed -eq 1 ] && dpkg -r kavro >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Fewer jobs than the machine has: the other tests run beside this one.
KAVRO_DEB_DIR=$work/deb KAVRO_DEB_JOBS=${KAVRO_DEB_JOBS:-4} "$source/scripts/build-deb.sh" >"$work/build.txt" 2>&1 ||
  fail "build-deb.sh failed: $(tail -20 "$work/build.txt")"
deb=$(ls "$work"/deb/kavro_*.deb) || fail "no package was built"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's,^\./,/,' >"$work/contents.txt"
for f in /usr/bin/kavro /usr/bin/flb /usr/bin/kavro-remix \
  /usr/share/kavro/kavro.flb /usr/share/kavro/kvpart1.xm /usr/share/kavro/kvpart2.xm \
  /usr/share/man/man6/kavro.6.gz /usr/share/man/man1/flb.1.gz /usr/share/man/man1/kavro-remix.1.gz \
  /usr/share/applications/kavro.desktop /usr/share/metainfo/io.github.kavro.Kavro.metainfo.xml \
  /usr/share/icons/hicolor/64x64/apps/kavro.png /usr/share/icons/hicolor/128x128/apps/kavro.png \
  /usr/share/icons/hicolor/256x256/apps/kavro.png /usr/share/icons/hicolor/scalable/apps/kavro.svg \
  /usr/share/doc/kavro/copyright; do
  grep -qx "$f" "$work/contents.txt" || fail "the package lacks $f"
done
# The back-ends' modules, where the program was built to find them.
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for m in sdl pulse terminal capture; do
  grep -qx "/usr/lib/$triplet/kavro/kavro-$m.so" "$work/contents.txt" || fail "the package lacks kavro-$m.so in /usr/lib/$triplet/kavro"
done
# The programs are stripped: their debugging information is in the dbgsym package.
dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/kavro" | grep -q ", stripped" || fail "kavro is not stripped: $(file "$work/root/usr/bin/kavro")"

if [ "$(id -u)" -ne 0 ]; then
  echo "package built and checked; not root, so not installed: skipped"
  exit 77
fi
if dpkg-query -W -f='${Status}' kavro 2>/dev/null | grep -q "install ok installed"; then
  echo "kavro is already installed here; left alone: skipped"
  exit 77
fi
# apt-get waits for another package manager rather than failing.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
  "$deb" >"$work/apt.txt" 2>&1 || fail "apt-get install failed: $(tail -5 "$work/apt.txt")"
installed=1
for program in kavro flb kavro-remix; do
  [ "$(/usr/bin/$program --version)" = "$program $version" ] ||
    fail "$program --version says '$(/usr/bin/$program --version)', the package is $version"
done

# The user nobody, from a folder holding none of the show's files.
mkdir "$work/away" "$work/logs"
chmod 755 "$work" "$work/away"
chown 65534:65534 "$work/logs"
(cd "$work/away" && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
  /usr/bin/kavro --headless --frame-log="$work/logs/installed.log" >"$work/logs/out.txt" 2>"$work/logs/err.txt") ||
  fail "the installed program failed: $(cat "$work/logs/err.txt")"
(cd "$work/away" && "$kavro" --headless --data="$source/data" --frame-log="$work/build.log" >/dev/null 2>&1) ||
  fail "this build's program failed"
cmp -s "$work/logs/installed.log" "$work/build.log" ||
  fail "the installed program's frame log differs from this build's: $(diff "$work/logs/installed.log" "$work/build.log" | head -3)"
grep -q production "$work/logs/out.txt" || fail "no exit lines: $(tail -2 "$work/logs/out.txt")"
# A recording opens its module from the installed folder.
(cd "$work/away" && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
  /usr/bin/kavro --capture="$work/logs/clip.mkv" --stop=1 >/dev/null 2>"$work/logs/capture.txt")
grep -q "kavro-capture.so" "$work/logs/capture.txt" && fail "the installed recorder: $(cat "$work/logs/capture.txt")"
if command -v ffmpeg >/dev/null; then
  [ -s "$work/logs/clip.mkv" ] || fail "the installed program recorded nothing: $(cat "$work/logs/capture.txt")"
fi
echo "package $version built, installed, played as nobody; removed again"
