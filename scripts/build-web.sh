#!/usr/bin/env bash
# Builds the browser edition into build-web/site/: index.html, its script
# and style, the WebAssembly module and the show's three data files, each
# big file also packed with gzip (the page unpacks them itself, so a host
# that compresses nothing still sends them small), the poster, the preview
# picture and the icon. index.html carries every file's size and checksum,
# and each name it asks for carries its checksum (?v=), so a cached old
# file never meets a new one.
# The poster and preview are frames of the show itself; --pictures=PROGRAM
# makes them again with a native kavro.
# libxmp is compiled from Debian's own source package (the same 4.5.0 the
# native build links), fetched once with apt-get source and kept under
# build-web/. Nothing else is downloaded.
# Usage: scripts/build-web.sh [--pictures=NATIVE_KAVRO]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  --pictures=*)
    program=${1#--pictures=}
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    # "Brenn Vaskor presents" over the purple landscape, 20 s in, without the 320x240 mode's black bands.
    "$program" --headless --snapshot=20000:"$scratch/frame.png" > /dev/null
    ffmpeg -loglevel error -y -i "$scratch/frame.png" -vf crop=320:200:0:20 "$root/src/host/web/poster.png"
    ffmpeg -loglevel error -y -i "$root/src/host/web/poster.png" -vf scale=960:600:flags=neighbor \
      -compression_level 100 "$root/src/host/web/preview.png"
    echo "build-web: made src/host/web/poster.png and preview.png"
    exit 0 ;;
  "") ;;
  *) echo "build-web: unknown argument '$1' (usage: build-web.sh [--pictures=NATIVE_KAVRO])" >&2; exit 2 ;;
esac
out=$root/build-web
site=$out/site
xmpVersion=4.5.0
jobs=$(nproc 2>/dev/null || echo 4)

# Debian's node may not come first on PATH; emcc's optimizer needs Debian's acorn.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
command -v emcc >/dev/null || { echo "build-web: emcc is missing (Debian package emscripten; scripts/setup-debian.sh web)" >&2; exit 1; }
mkdir -p "$out"

# ---- libxmp's source from Debian.
xmpSource=$out/libxmp/libxmp-$xmpVersion
addSourceEntry() {
  # The deb entries again as deb-src: same URIs, suites and keys.
  local list=/etc/apt/sources.list.d/kavro-deb-src.sources
  [ -e "$list" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "build-web: apt-get source needs a deb-src entry; run this once as root, or add one to /etc/apt/sources.list.d/" >&2
    exit 1
  fi
  if [ -e /etc/apt/sources.list.d/debian.sources ]; then
    sed -e '/^#/d' -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$list.tmp"
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "${list%.sources}.list.tmp"
    list=${list%.sources}.list
  fi
  mv "$list.tmp" "$list"
  echo "build-web: added $list"
}
if [ ! -f "$xmpSource/src/Makefile" ]; then
  if ! apt-cache showsrc libxmp 2>/dev/null | grep -q "^Version: $xmpVersion"; then
    addSourceEntry
    flock /tmp/kavro-apt.lock apt-get update -qq
  fi
  rm -rf "$out/libxmp"
  mkdir -p "$out/libxmp"
  (cd "$out/libxmp" && apt-get source -qq libxmp)
  [ -f "$xmpSource/src/Makefile" ] || { echo "build-web: apt-get source libxmp gave no libxmp-$xmpVersion" >&2; exit 1; }
fi

# ---- libxmp for the browser: the library's own list of objects (its
# Makefiles say which files are part of it), compiled once and kept.
xmpBuild=$out/libxmp-wasm
xmpFlags=(-O2 -DBUILDING_STATIC -D_REENTRANT -DHAVE_ROUND -DHAVE_POWF -DHAVE_ALLOCA_H -DHAVE_DIRENT_H
          -DHAVE_MKSTEMP -DHAVE_UMASK -DHAVE_FNMATCH -fvisibility=hidden -DXMP_SYM_VISIBILITY
          -Wno-unused-but-set-variable -Wno-unknown-warning-option
          -I"$xmpSource/include" -I"$xmpSource/src")
mkdir -p "$xmpBuild"
xmpObjects=$(cd "$xmpSource" && make -s -f - kavro-list <<'MAKE'
include src/Makefile
include src/loaders/Makefile
include src/loaders/prowizard/Makefile
include src/depackers/Makefile
kavro-list:
	@echo $(OBJS) $(PROWIZARD_OBJS) $(DEPACKER_OBJS)
MAKE
)
[ -n "$xmpObjects" ] || { echo "build-web: no object list in libxmp's Makefiles" >&2; exit 1; }
echo "${xmpFlags[*]}" > "$xmpBuild/flags.new"
cmp -s "$xmpBuild/flags.new" "$xmpBuild/flags" || rm -f "$xmpBuild"/*.o "$xmpBuild/libxmp.a"
mv "$xmpBuild/flags.new" "$xmpBuild/flags"
compileXmp() {  # object path as the Makefile names it
  local source=$xmpSource/${1%.o}.c object=$xmpBuild/$(echo "${1%.o}" | tr / _).o
  [ "$object" -nt "$source" ] && return 0
  emcc "${xmpFlags[@]}" -c "$source" -o "$object.tmp" && mv "$object.tmp" "$object"
}
export -f compileXmp
export xmpSource xmpBuild
export xmpFlagsText="${xmpFlags[*]}"
if [ ! -f "$xmpBuild/libxmp.a" ]; then
  echo "build-web: compiling libxmp $xmpVersion ($(echo $xmpObjects | wc -w) files)"
  # shellcheck disable=SC2016
  printf '%s\n' $xmpObjects | xargs -P "$jobs" -I{} bash -c 'xmpFlags=($xmpFlagsText); compileXmp "$1"' _ {}
  rm -f "$xmpBuild/libxmp.a.tmp"
  emar rcs "$xmpBuild/libxmp.a.tmp" $(printf '%s\n' $xmpObjects | sed 's/\.o$//; s#/#_#g; s#$#.o#' | sed "s#^#$xmpBuild/#")
  mv "$xmpBuild/libxmp.a.tmp" "$xmpBuild/libxmp.a"
fi

# ---- The program: CMake's preset "web" (CMakePresets.json) builds the
# same demo, machine and host core libraries as the native build, with the
# web host, through emcmake.
# The text screen's glyphs: the same Debian console font the native build
# embeds, through the same tool (a native program, so made here).
font=${KAVRO_TEXT_FONT:-/usr/share/consolefonts/Uni2-VGA16.psf.gz}
[ -f "$font" ] || { echo "build-web: the console font $font is missing (Debian package console-setup-linux)" >&2; exit 1; }
mkdir -p "$out/generated"
if [ ! "$out/kavro-font-embed" -nt "$root/tools/font/psf_embed.cpp" ]; then
  c++ -std=c++20 -O2 "$root/tools/font/psf_embed.cpp" -lz -o "$out/kavro-font-embed"
fi
if [ ! "$out/generated/text_font.cpp" -nt "$out/kavro-font-embed" ] || [ "$font" -nt "$out/generated/text_font.cpp" ]; then
  "$out/kavro-font-embed" "$font" "$out/generated/text_font.cpp"
fi
# The frame log's hash: xxHash is header-only here, copied from Debian's
# libxxhash-dev (the native build includes the same file; the rest of
# /usr/include is not for emcc).
[ -f /usr/include/xxhash.h ] || { echo "build-web: /usr/include/xxhash.h is missing (Debian package libxxhash-dev)" >&2; exit 1; }
mkdir -p "$out/include"
cmp -s /usr/include/xxhash.h "$out/include/xxhash.h" || cp /usr/include/xxhash.h "$out/include/xxhash.h"
[ "$xmpSource" = "$out/libxmp/libxmp-$xmpVersion" ] || { echo "build-web: libxmp is not where CMakePresets.json looks" >&2; exit 1; }
(cd "$root" && emcmake cmake --preset web > "$out/cmake-configure.log" 2>&1) ||
  { cat "$out/cmake-configure.log" >&2; echo "build-web: emcmake cmake --preset web failed" >&2; exit 1; }
(cd "$root" && cmake --build --preset web -j"$jobs" > "$out/cmake-build.log" 2>&1) ||
  { grep -v '^\[' "$out/cmake-build.log" >&2; echo "build-web: the browser build failed" >&2; exit 1; }
mkdir -p "$site"
for file in kavro.js kavro.wasm; do
  cp "$out/cmake/$file" "$site/$file"
done

# ---- The site: the page, its script and style, the pictures and
# the data files; then the packed copies and the list of sizes and checksums.
for file in index.html web_page.js web_page.css poster.png preview.png; do
  cp "$root/src/host/web/$file" "$site/$file"
done
cp "$root/data/kavro.png" "$site/favicon.png"
for file in kavro.flb kvpart1.xm kvpart2.xm; do
  cp "$root/data/$file" "$site/$file"
done
/usr/bin/python3 - "$site" <<'PY'
import gzip, json, os, sys, zlib
site = sys.argv[1]
packed = ['kavro.js', 'kavro.wasm', 'kavro.flb', 'kvpart1.xm', 'kvpart2.xm']
files = {}
for name in sorted(os.listdir(site)):
    if name.endswith('.gz') or name == 'index.html':
        continue
    data = open(os.path.join(site, name), 'rb').read()
    entry = {'size': len(data), 'crc': '%08x' % zlib.crc32(data)}
    if name in packed:
        small = gzip.compress(data, 9, mtime=0)
        open(os.path.join(site, name + '.gz'), 'wb').write(small)
        entry.update(packed=name + '.gz', packedSize=len(small))
    files[name] = entry
path = os.path.join(site, 'index.html')
page = open(path).read().replace('@files@', json.dumps(files, separators=(',', ':')))
for name, entry in files.items():
    page = page.replace('@v:%s@' % name, entry['crc'])
if '@' in page.replace('@media', ''):
    sys.exit('build-web: index.html names a file the site does not have')
open(path, 'w').write(page)
PY
echo "build-web: the site is in $site"
