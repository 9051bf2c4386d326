#!/usr/bin/env bash
# The layers hold: the demo includes no host header, the virtual PC nothing
# above it, the hosts no demo header, no back-end module's header is
# included outside it, and the demo folders form no loop.
# The checker is tried on planted faults first, so a blind one cannot pass.
set -euo pipefail
top=${KAVRO_SOURCE_DIR:?}
check=$top/tests/lib/include_layers.py
python=$(command -v /usr/bin/python3 || command -v python3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant() {  # plant FILE LINE EXPECTED: the checker must refuse the copy
  rm -rf "$work/tree"; mkdir -p "$work/tree"
  cp -r "$top/src" "$top/ARCHITECTURE.md" "$top/CMakeLists.txt" "$work/tree/" 2> /dev/null || cp -r "$top/src" "$work/tree/"
  printf '%s\n' "$2" >> "$work/tree/src/$1"
  if out=$("$python" "$check" "$work/tree"); then
    echo "FAIL: '$2' in $1 was not refused"; exit 1
  fi
  grep -qF "$3" <<< "$out" || { echo "FAIL: '$2' in $1 gave: $out"; exit 1; }
}
plant sections/warp.cpp '#include <SDL.h>' 'the demo includes the host header <SDL.h>'
plant sound/xm_check.cpp '#include <termios.h>' 'the demo includes the host header <termios.h>'
plant video/vbe.cpp '#include <libavformat/avformat.h>' 'host header <libavformat/avformat.h>'
plant app/main_sequence.cpp '#include "host/display.h"' 'the demo includes the host header "host/display.h"'
plant timing/frame_pacer.cpp '#include "machine/machine.h"' 'it sees only machine/platform.h'
plant machine/clock.cpp '#include "host/options.h"' 'the virtual PC includes "host/options.h"'
plant machine/keyboard.cpp '#include "show/show.h"' 'the virtual PC includes "show/show.h"'
plant host/start.cpp '#include "sections/warp.h"' 'a host includes the demo header'
plant host/notice.cpp '#include "host/text_mirror.h"' 'the host core includes "host/text_mirror.h" of the native host'
plant host/frame_log.cpp '#include <termios.h>' 'the host core includes the host header <termios.h>'
plant host/start.cpp '#include "host/sdl/sdl_backends.h"' 'of the module kavro-sdl.so; the program opens it'
plant host/terminal/terminal_display.cpp '#include "host/capture/yuv.h"' 'the module kavro-terminal.so includes "host/capture/yuv.h" of kavro-capture.so'
plant sound/xm_check.cpp '#include "sections/warp.h"
#include "video/vbe.h"' 'demo folders in one include loop'
plant pixel/blits.cpp '#include "sections/warp.h"' 'ARCHITECTURE.md does not say why'

"$python" "$check" "$top"
echo "layers: the include graph of src/ points down"
