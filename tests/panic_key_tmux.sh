#!/usr/bin/env bash
# Esc during the start-up countdown, typed into a terminal: the countdown
# ends early and the first paced frame of section one ends the program with
# the panic message, exit code 1, and the terminal as it was.
# Usage: panic_key_tmux.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
command -v tmux > /dev/null || { echo "no tmux: skipped"; exit 77; }
data="${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data"
[ -f "$data/kavro.flb" ] || { echo "no data directory: skipped"; exit 77; }

work=$(mktemp -d)
session="kavro_panic_$$"
cleanup() { tmux kill-session -t "$session" 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT

cat > "$work/run.sh" << SCRIPT
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
stty -a > '$work/stty.before'
'$kavro' --no-audio
echo \$? > '$work/rc'
stty -a > '$work/stty.after'
sleep 120
SCRIPT
tmux new-session -d -s "$session" -x 100 -y 30 "bash '$work/run.sh'"

# Esc once the countdown shows, read back through the screen as a person would.
for _ in $(seq 400); do
  tmux capture-pane -p -t "$session" 2> /dev/null | grep -q "countdown" && break
  sleep 0.1
done
tmux capture-pane -p -t "$session" | grep -q "countdown" || { echo "the countdown never showed"; exit 1; }
tmux send-keys -t "$session" Escape

for _ in $(seq 600); do
  [ -s "$work/stty.after" ] && break
  sleep 0.1
done
[ -s "$work/rc" ] || { echo "the program did not end after Esc"; tmux capture-pane -p -t "$session"; exit 1; }

fail=0
rc=$(cat "$work/rc")
[ "$rc" = 1 ] || { echo "exit code $rc, expected 1"; fail=1; }
tmux capture-pane -p -t "$session" > "$work/screen"
grep -qx "User panic!!!!!! - Brought to you by Brenn Vaskor *" "$work/screen" ||
  { echo "no panic message on the screen:"; cat "$work/screen"; fail=1; }
cmp -s "$work/stty.before" "$work/stty.after" ||
  { echo "terminal settings not restored:"; diff "$work/stty.before" "$work/stty.after"; fail=1; }
[ "$fail" = 0 ] && echo "panic key: exit 1, message, terminal restored"
exit "$fail"
