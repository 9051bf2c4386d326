#!/usr/bin/env bash
# Builds the browser edition into build-web/site/: index.html, the script,
# the WebAssembly module and the show's three data files.
# libxmp is compiled from Debian's own source package (the same 4.5.0 the
# native build links), fetched once with apt-get source and kept under
# build-web/. Nothing else is downloaded.
# Usage: scripts/build-web.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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

# ---- The program: the demo, the virtual PC and the web host, nothing of
# the native hosts. make keeps the objects and their header dependencies.
version=$(sed -n 's/^project(kavro VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# Every folder of the demo and the machine; of the hosts only the web host
# and the portable pieces (options, frame log, text screen, screen sync).
sources=$(cd "$root" && find src -name '*.cpp' ! -path 'src/host/*' ! -path src/main.cpp ! -path src/main_web.cpp | sort
          echo src/main_web.cpp
          ls src/host/web/*.cpp src/host/host_options.cpp src/host/frame_log.cpp src/host/player.cpp src/host/text_screen.cpp \
             src/host/screen_sync.cpp)

# The text screen's glyphs: the same Debian console font the native build
# embeds, through the same tool.
font=${KAVRO_TEXT_FONT:-/usr/share/consolefonts/Uni2-VGA16.psf.gz}
[ -f "$font" ] || { echo "build-web: the console font $font is missing (Debian package console-setup-linux)" >&2; exit 1; }
mkdir -p "$out/generated"
if [ ! "$out/kavro-font-embed" -nt "$root/tools/font/psf_embed.cpp" ]; then
  c++ -std=c++20 -O2 "$root/tools/font/psf_embed.cpp" -lz -o "$out/kavro-font-embed"
fi
if [ ! "$out/generated/text_font.cpp" -nt "$out/kavro-font-embed" ] || [ "$font" -nt "$out/generated/text_font.cpp" ]; then
  "$out/kavro-font-embed" "$font" "$out/generated/text_font.cpp"
fi
mkdir -p "$out/obj" "$site"
cat > "$out/Makefile.new" <<MAKE
# Written by scripts/build-web.sh
ROOT := $root
OUT := $out
SOURCES := $(echo $sources)
OBJECTS := \$(patsubst %.cpp,\$(OUT)/obj/%.o,\$(SOURCES)) \$(OUT)/obj/generated/text_font.o
CXXFLAGS := -std=c++20 -O3 -msimd128 -Wall -Wextra -I\$(ROOT)/src -I$xmpSource/include -DXMP_SYM_VISIBILITY -DKAVRO_VERSION='"$version"'
LDFLAGS := -O3 -sASYNCIFY -sASYNCIFY_IMPORTS=['pageSleep'] -sASYNCIFY_STACK_SIZE=65536 \\
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=33554432 -sFORCE_FILESYSTEM -sEXIT_RUNTIME=1 \\
  -sEXPORTED_RUNTIME_METHODS=['FS','callMain'] -sENVIRONMENT=web
\$(OUT)/site/kavro.js: \$(OBJECTS) $xmpBuild/libxmp.a
	em++ \$(LDFLAGS) -o \$@ \$^
\$(OUT)/obj/%.o: \$(ROOT)/%.cpp \$(OUT)/Makefile
	@mkdir -p \$(dir \$@)
	em++ \$(CXXFLAGS) -MMD -MP -c \$< -o \$@
\$(OUT)/obj/generated/%.o: \$(OUT)/generated/%.cpp \$(OUT)/Makefile
	@mkdir -p \$(dir \$@)
	em++ \$(CXXFLAGS) -MMD -MP -c \$< -o \$@
-include \$(OBJECTS:.o=.d)
MAKE
# A changed list or flag rebuilds everything; an unchanged one nothing.
cmp -s "$out/Makefile.new" "$out/Makefile" && rm "$out/Makefile.new" || mv "$out/Makefile.new" "$out/Makefile"
make -s -f "$out/Makefile" -j"$jobs"

# ---- The site: the page, its script, the worklet and the data files.
for file in index.html web_page.js web_audio_worklet.js; do
  cp "$root/src/host/web/$file" "$site/$file"
done
for file in kavro.flb kvpart1.xm kvpart2.xm; do
  cp "$root/data/$file" "$site/$file"
done
echo "build-web: the site is in $site"
