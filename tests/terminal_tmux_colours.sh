#!/usr/bin/env bash
# Inside tmux (TERM=tmux-256color) the pictures take 24-bit
# colour when the terminal outside tmux has the RGB feature, and the fitted
# 256 colours when it has not, whatever the pane's environment says.
# A real client is attached through script(1), as a user's terminal is.
# Usage: terminal_tmux_colours.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
source=$(readlink -f "${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}")
for tool in tmux script timeout; do
  command -v "$tool" >/dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
socket=kavro-colours-$$
cleanup() {
  for c in rgb plain; do tmux -L "$socket-$c" kill-server 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf 'set -g default-terminal tmux-256color\nset -as terminal-features ",xterm-256color:RGB"\n' > "$work/rgb.conf"
printf 'set -g default-terminal tmux-256color\n' > "$work/plain.conf"
# The pane's COLORTERM misleads both ways.
declare -A pane_env=([rgb]="-u COLORTERM" [plain]="COLORTERM=truecolor")
for c in rgb plain; do
  # In the pane, a second script(1) keeps what the program writes; SIGINT
  # (Esc) ends it after a few seconds of pictures.
  cat > "$work/$c.pane" <<PANE
cd '$source/data' && script -qfc "timeout -s INT 7 '$kavro' --terminal --no-audio" '$work/$c.out' > /dev/null
PANE
  cat > "$work/$c.client" <<CLIENT
stty cols 100 rows 30
exec tmux -L '$socket-$c' -f '$work/$c.conf' new-session "env ${pane_env[$c]} bash '$work/$c.pane'"
CLIENT
  env TERM=xterm-256color COLORTERM=truecolor script -qc "bash '$work/$c.client'" /dev/null </dev/null >/dev/null 2>&1 &
done
for _ in $(seq 150); do
  [ -s "$work/rgb.out" ] && [ -s "$work/plain.out" ] && ! tmux -L "$socket-rgb" has-session 2>/dev/null &&
    ! tmux -L "$socket-plain" has-session 2>/dev/null && break
  sleep 0.1
done
[ -s "$work/rgb.out" ] && [ -s "$work/plain.out" ] || fail "the program did not run inside tmux"
grep -aq $'\e\\[48;5;' "$work/rgb.out" && fail "RGB outside tmux, but 256-colour pictures"
grep -aq '48;2;[0-9]*;[0-9]*;[0-9]*m▀' "$work/rgb.out" || grep -aqE $'48;2;[0-9]+;[0-9]+;[0-9]+m\xe2\x96\x80' "$work/rgb.out" ||
  fail "RGB outside tmux, but no 24-bit pictures"
grep -aq $'\e\\[[0-9;]*48;5;' "$work/plain.out" || fail "no RGB outside tmux, yet no 256-colour pictures"
echo "ok"
