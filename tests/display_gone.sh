#!/usr/bin/env bash
# The display server going away in the middle of a window run (the X
# session ended, the server killed): the program ends with its one line
# and the demo's stop status, and does not wait forever on a window whose
# connection is gone. Skipped without Xvfb and xwininfo.
# Arguments: <kavro-path> <build-dir>.
set -u
kavro=$(readlink -f "$1")
top=${KAVRO_SOURCE_DIR:?}
command -v Xvfb >/dev/null && command -v xwininfo >/dev/null || { echo "skip: no Xvfb or xwininfo"; exit 77; }
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
(cd "$top/data" && DISPLAY=:$(head -n1 "$work/display") exec timeout -k 5 60 "$kavro" --window --no-audio \
  >/dev/null 2>"$work/err") &
run=$!
# Killed once the window is up (on the start-up page: closing the window
# there waited on the dead connection).
for _ in $(seq 300); do
  xwininfo -root -tree -display ":$(head -n1 "$work/display")" 2>/dev/null | grep -q '"Kavro"' && break
  sleep 0.1
done
sleep 0.5
kill "$xvfb"
wait "$xvfb" 2>/dev/null
xvfb=
wait "$run"
code=$?
[ "$code" -eq 1 ] || { echo "FAIL: exit $code once the display server was gone, wanted 1 ($(tail -n 2 "$work/err"))"; exit 1; }
grep -q 'X connection' "$work/err" || { echo "FAIL: nothing said: $(cat "$work/err")"; exit 1; }
echo "display gone: the run ended"
