#!/usr/bin/env bash
# The start-up log mirrored to a terminal (tmux): colours, a line continued
# at the cursor, the countdown digit rewritten in its cell, a key ending the
# countdown, Esc ending the show, and the terminal left as it was found.
set -u
kavro=$1
command -v tmux >/dev/null || { echo "no tmux"; exit 77; }
data=${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data
for f in kavro.flb kvpart1.xm kvpart2.xm; do
  [ -f "$data/$f" ] || { echo "no $f in $data"; exit 77; }
done

work=$(mktemp -d)
socket=kavro-terminal-$$
cleanup() { tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- pane:"; tmux -L "$socket" capture-pane -p -e | cat -v; exit 1; }

pane() { tmux -L "$socket" capture-pane -p "$@"; }
waitFor() {  # pattern, seconds
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    pane | grep -qE "$1" && return 0
    sleep 0.05
  done
  return 1
}

# The empty directory makes the program use the show's own data.
tmux -L "$socket" new-session -d -x 80 -y 25 -c "$work" \
  "stty -a > before.txt; '$kavro' --no-audio --terminal --frame-log=frames.txt; echo \$? > exit.txt; stty -a > after.txt; sleep 60"

waitFor '^countdown\.\.\. 3$' 10 || fail "no countdown"
row0=$(pane -e | sed -n 1p)
[[ $row0 == *'48;2;0;170;170m'*'Kavro demo framework'* ]] || fail "banner bar is not cyan: $row0"
pane | grep -qE '^display: 320x240x16bpp \(0x[0-9A-F]{4}\)$' || fail "display line not continued on its row"
pane -e | grep 'display: ' | grep -q '38;2;85;255;255m320x240' || fail "display value not light cyan"
[ "$(tmux -L "$socket" display -p '#{cursor_x},#{cursor_y}')" = "13,10" ] || fail "cursor not behind the countdown label"

waitFor '^countdown\.\.\. 2$' 3 || fail "digit 2 did not replace 3 in its cell"
tmux -L "$socket" send-keys x
sleep 1
tmux -L "$socket" send-keys Escape
for _ in $(seq 200); do [ -s "$work/exit.txt" ] && break; sleep 0.05; done
[ "$(cat "$work/exit.txt" 2>/dev/null)" = "1" ] || fail "exit code $(cat "$work/exit.txt" 2>/dev/null) after Esc"
waitFor '^User panic!!!!!! - Brought to you by Brenn Vaskor$' 3 || fail "no panic message"
# The page stays, but on the terminal's own background: no black block
# is left on a light theme.
pane -e | grep -q '48;2;0;0;0m' && fail "cells left on a black background after the end"
# The key ended the countdown before its three seconds: the show's first
# picture came early.
first=$(awk '$1 == 0 { print $2 }' "$work/frames.txt" 2>/dev/null)
[ -n "$first" ] || fail "no frame after the key"
((first < 2950)) || fail "first frame at $first ms: the key did not end the countdown"
diff "$work/before.txt" "$work/after.txt" >/dev/null || fail "terminal settings not restored"
echo "ok"
