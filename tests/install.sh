#!/usr/bin/env bash
# cmake --install puts the programs in bin/, the back-ends' modules in
# lib/kavro and the data in share/kavro, and
# the installed program plays from any directory, for any user: as root it
# plays as the unprivileged user 65534 from a folder that user cannot write,
# with the installed files owned by root; otherwise the installed library is
# made read-only, as it is for everyone but root. Its modules are found in
# its own lib/ wherever the prefix is.
set -euo pipefail
kavro=$1
build=$2
prefix=$(mktemp -d)
away=$(mktemp -d)
logs=$(mktemp -d)
trap 'rm -rf "$prefix" "$away" "$logs"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kavro bin/flb bin/kavro-remix share/kavro/kavro.flb share/kavro/kvpart1.xm share/kavro/kvpart2.xm \
  share/applications/kavro.desktop share/metainfo/io.github.kavro.Kavro.metainfo.xml \
  share/icons/hicolor/{64x64,128x128,256x256}/apps/kavro.png share/icons/hicolor/scalable/apps/kavro.svg \
  share/man/man6/kavro.6 share/man/man1/flb.1 share/man/man1/kavro-remix.1 share/doc/kavro/LICENSE; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
# The back-ends' modules, in the library folder's kavro/ (lib/ or lib/TRIPLET/).
for m in $(cd "$build" && ls kavro-*.so); do
  compgen -G "$prefix/lib*/kavro/$m" >/dev/null || compgen -G "$prefix/lib/*/kavro/$m" >/dev/null ||
    { echo "missing after install: $m"; exit 1; }
done
chmod 755 "$prefix" "$away" "$logs"
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 "$logs"
else
  chmod a-w "$prefix/share/kavro/kavro.flb" "$away"
fi
cd "$away"
"${as_user[@]}" "$prefix/bin/kavro" --headless --frame-log="$logs/frames.log" >"$logs/out.txt" 2>"$logs/err.txt" ||
  { cat "$logs/err.txt"; exit 1; }
grep -q "production" "$logs/out.txt" || { echo "no exit lines"; cat "$logs/out.txt"; exit 1; }
[ "$(grep -vc '^#' "$logs/frames.log")" -gt 4000 ] || { echo "short show"; exit 1; }
# A recording opens kavro-capture.so from this installation's own lib/,
# not from the prefix the build was configured for.
"${as_user[@]}" "$prefix/bin/kavro" --capture="$logs/clip.mkv" --stop=0.5 >/dev/null 2>"$logs/capture.txt" ||
  { cat "$logs/capture.txt"; exit 1; }
"${as_user[@]}" "$prefix/bin/flb" list "$prefix/share/kavro/kavro.flb" | grep -q "p1_warn.raw" ||
  { echo "flb list failed"; exit 1; }
# Written out first: grep -q leaving early would end the program on a broken pipe.
"$prefix/bin/kavro" --help > "$logs/help.txt" && grep -q -- "--headless" "$logs/help.txt" || { echo "no help"; exit 1; }
echo "installed program played from $away${as_user:+ as user 65534}"
