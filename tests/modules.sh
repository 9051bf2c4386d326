#!/usr/bin/env bash
# A run loads only the back-ends it chooses: --version, --help and a
# headless run open no module and none of the display, sound and terminal
# libraries, a recording only its own module, a window its own. A module
# that is missing, not a library, or not ours is said in one clear line,
# and the run goes on as when that back-end cannot start.
set -u
kavro=$(realpath "$1")
top=${KAVRO_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
heavy='kavro-[a-z]*\.so|libSDL2|libpulse|libchafa|libglib|libasound|libX11'

loaded() {  # loaded NAME ARGS...: the shared objects the run opened, into $work/NAME
  local name=$1; shift
  (cd "$top/data" && LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld-$name" "$kavro" "$@" >/dev/null 2>"$work/err-$name" </dev/null)
  local code=$?
  # The program's own log, not its children's (ffmpeg's)
  sed -n 's/.*file=\([^ ]*\).*\[0\];  needed by.*/\1/p; s/.*file=\([^ ]*\).*\[0\];  dynamically loaded by.*/\1/p' \
    $(grep -l "needed by $kavro " "$work"/ld-"$name".*) | sort -u > "$work/$name"
  rm -f "$work"/ld-"$name".*
  return $code
}

for m in sdl pulse capture; do
  [ -e "$(dirname "$kavro")/kavro-$m.so" ] || { echo "a build without kavro-$m.so: skipped"; exit 77; }
done

for run in "version --version" "help --help" "headless --headless --stop=2" "capture --capture=$work/clip.mkv --stop=1"; do
  set -- $run
  loaded "$@" || fail "$1: exit $? ($(tail -n 2 "$work/err-$1"))"
  want=''; [ "$1" = capture ] && want='kavro-capture.so'
  got=$(grep -E "$heavy" "$work/$1" | xargs -r -n1 basename | tr '\n' ' ')
  [ "$got" = "${want:+$want }" ] || fail "$1 loaded '${got}', expected '${want}'"
done

if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c "cd '$top/data' && LD_DEBUG=files LD_DEBUG_OUTPUT='$work/ld-window' \
    '$kavro' --window --no-audio --stop=1 >/dev/null 2>'$work/err-window'" || fail "window run: $(tail -n 2 "$work/err-window")"
  grep -qh 'file=.*kavro-sdl.so' "$work"/ld-window.* || fail "the window run did not load kavro-sdl.so"
  grep -qhE 'file=.*(kavro-pulse|kavro-terminal|libchafa)' "$work"/ld-window.* && fail "the window run loaded what it does not use"
fi

# The program alone in a folder: its modules are not beside it, nor
# installed where this build (prefix /usr/local) would look.
mkdir "$work/alone"
cp "$kavro" "$work/alone/kavro"
alone=$work/alone/kavro
refused() {  # refused WHAT EXPECTED ARGS...: exit 2, and the line said
  local what=$1 expected=$2; shift 2
  out=$(cd "$top/data" && timeout 20 "$alone" "$@" 2>&1 </dev/null); code=$?
  [ $code -eq 2 ] || fail "$what: exit $code ($out)"
  grep -qF "$expected" <<<"$out" || fail "$what said: $out"
}
if [ ! -e /usr/local/lib/kavro ]; then
  refused "missing window" "kavro: kavro-sdl.so is not installed (looked in $work/alone" --window
  refused "missing recorder" "cannot record '$work/x.mkv': kavro-capture.so is missing" --capture="$work/x.mkv"
fi
printf 'not a library\n' > "$work/alone/kavro-sdl.so"
refused "a file that is no library" "kavro: $work/alone/kavro-sdl.so does not load: " --window
# Another module's file under the window's name: no entry of the window's.
cp "$(dirname "$kavro")/kavro-pulse.so" "$work/alone/kavro-sdl.so"
refused "a module without the window" "does not load: it has no kavro_module_sdl" --window
# Cut short, as by a copy that ran out of room: said, not a bus error.
head -c 60000 "$(dirname "$kavro")/kavro-sdl.so" > "$work/alone/kavro-sdl.so"
refused "a module cut short" "kavro-sdl.so does not load: it is cut short" --window
# A FIFO under the name: said, not an open that waits forever.
rm "$work/alone/kavro-sdl.so" && mkfifo "$work/alone/kavro-sdl.so"
refused "a FIFO for a module" "kavro-sdl.so does not load: it is not a regular file" --window
# A headless run needs none of them, whatever is beside it.
(cd "$top/data" && "$alone" --headless --stop=1 >/dev/null 2>"$work/err-alone") || fail "headless run alone: $(cat "$work/err-alone")"
[ -s "$work/err-alone" ] && fail "headless run alone said: $(cat "$work/err-alone")"
# Left to choose: the line says it is the window that failed, not the display server.
out=$(cd "$top/data" && DISPLAY=:999 timeout 60 "$alone" --stop=1 2>&1 >/dev/null </dev/null) || fail "default run alone: $out"
grep -qF "kavro: no window (kavro-sdl.so does not load) and no terminal: a headless run" <<<"$out" ||
  fail "default run alone said: $out"

[ $failures -eq 0 ] && echo "modules: each run loads only the back-ends it chooses"
exit $((failures > 0))
