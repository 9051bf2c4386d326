#!/usr/bin/env bash
# A terminal that cannot move its cursor or show colours (TERM=dumb, a
# vt100) cannot show the pictures either: one line says so and the show
# runs headless, its text page as plain text, without one escape sequence;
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

# run TERM CODE: the program on that terminal until its log is out, then
# Esc when CODE is 1 (a real-clock show); it must end with CODE.
run() {
  local term=$1 want=$2 dir=$work/$1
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
  [ "$want" = 1 ] && tmux -L "$socket" send-keys -t "s$$$term" Escape
  for _ in $(seq 100); do
    [ -s "$dir/rc" ] && break
    sleep 0.1
  done
  sleep 0.2
  [ "$(cat "$dir/rc" 2> /dev/null)" = "$want" ] || fail "TERM=$term: exit code $(cat "$dir/rc" 2> /dev/null), not $want"
}

for term in dumb vt100; do
  run "$term" 0
  sent=$work/$term/sent
  grep -aq "^kavro: this terminal cannot show pictures (TERM=$term): a headless run" "$sent" ||
    fail "TERM=$term: no line saying the run is headless"
  grep -aq $'\e' "$sent" && fail "TERM=$term: escape sequences sent: $(grep -a $'\e' "$sent" | head -2 | cat -v)"
  grep -aq '^display: 320x240x16bpp (0x' "$sent" || fail "TERM=$term: no plain start-up log"
  grep -aq '^countdown\.\.\. 0' "$sent" || fail "TERM=$term: the log was not written as it was left"
  grep -aq 'production' "$sent" || fail "TERM=$term: the show did not reach its exit lines"
done

run xterm-256color 1
grep -aq $'\e\\[' "$work/xterm-256color/sent" || fail "TERM=xterm-256color: the page was not mirrored in colour"

[ $failures -eq 0 ] || exit 1
echo "ok"
