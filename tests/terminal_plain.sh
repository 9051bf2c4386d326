#!/usr/bin/env bash
# A terminal that cannot move its cursor or show colours (TERM=dumb, a
# vt100) gets the text page as plain text, without one escape sequence;
# a colour terminal (the control case) gets the mirrored page. Every byte
# the program sends to the terminal is kept (tmux pipe-pane) and looked at.
set -u
kavro=$(readlink -f "$1")
command -v tmux > /dev/null || { echo "no tmux: skipped"; exit 77; }
data=${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data
[ -f "$data/kavro.flb" ] || { echo "no data directory: skipped"; exit 77; }

work=$(mktemp -d)
socket=kavro-plain-$$
cleanup() { tmux -L "$socket" kill-server 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run TERM: the program on that terminal until its log is out, then Esc.
run() {
  local term=$1 dir=$work/$1
  mkdir -p "$dir"
  cat > "$dir/run.sh" << SCRIPT
while [ ! -e '$dir/go' ]; do sleep 0.05; done
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
TERM=$term '$kavro' --no-audio
echo \$? > '$dir/rc'
sleep 60
SCRIPT
  tmux -L "$socket" new-session -d -s "s$$$term" -x 100 -y 30 "bash '$dir/run.sh'"
  tmux -L "$socket" pipe-pane -t "s$$$term" -o "cat > '$dir/sent'"
  touch "$dir/go"
  for _ in $(seq 150); do
    grep -aq 'countdown' "$dir/sent" 2> /dev/null && break
    sleep 0.1
  done
  tmux -L "$socket" send-keys -t "s$$$term" Escape
  for _ in $(seq 100); do
    [ -s "$dir/rc" ] && break
    sleep 0.1
  done
  sleep 0.2
  [ "$(cat "$dir/rc" 2> /dev/null)" = 1 ] || fail "TERM=$term: exit code $(cat "$dir/rc" 2> /dev/null) after Esc"
}

for term in dumb vt100; do
  run "$term"
  sent=$work/$term/sent
  grep -aq $'\e' "$sent" && fail "TERM=$term: escape sequences sent: $(grep -a $'\e' "$sent" | head -2 | cat -v)"
  grep -aq '^display: 320x240x16bpp (0x' "$sent" || fail "TERM=$term: no plain start-up log"
  grep -aq '^countdown\.\.\. 0' "$sent" || fail "TERM=$term: the log was not written as it was left"
  grep -aq 'User panic!!!!!!' "$sent" || fail "TERM=$term: no panic message"
done

run xterm-256color
grep -aq $'\e\\[' "$work/xterm-256color/sent" || fail "TERM=xterm-256color: the page was not mirrored in colour"

[ $failures -eq 0 ] || exit 1
echo "ok"
