#!/usr/bin/env bash
# Esc during the start-up countdown, typed into a terminal: the countdown
# ends early and the first paced frame of section one ends the program with
# the panic message, exit code 1, and the terminal as it was. Then Esc
# while the show is paused (Space), with the player's line ('i') on the
# last row: the show's clock stands still, and the one Esc must end it all
# the same.
# Usage: panic_key_tmux.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
. "$(dirname "$0")/lib/tmux_show.sh"
tmux_show_start 100 30 --no-audio

# Esc once the countdown shows, read back through the screen as a person would.
for _ in $(seq 400); do
  tmux capture-pane -p -t "$session" 2> /dev/null | grep -q "countdown" && break
  sleep 0.1
done
tmux capture-pane -p -t "$session" | grep -q "countdown" || { echo "the countdown never showed"; exit 1; }
tmux send-keys -t "$session" Escape

tmux_show_wait_end 600

fail=0
tmux_show_check_end 1
tmux capture-pane -p -t "$session" > "$work/screen"
grep -qx "User panic!!!!!! - Brought to you by Brenn Vaskor *" "$work/screen" ||
  { echo "no panic message on the screen:"; cat "$work/screen"; fail=1; }
[ "$fail" = 0 ] && echo "panic key: exit 1, message, terminal restored"

tmux kill-session -t "$session" 2> /dev/null
rm -f "$work/rc" "$work/stty.before" "$work/stty.after"
tmux_show_start 100 30 --no-audio
# The pictures have begun when half blocks fill the screen.
for _ in $(seq 400); do
  tmux capture-pane -p -t "$session" 2> /dev/null | grep -q "▀" && break
  sleep 0.1
done
tmux send-keys -t "$session" Space
sleep 1
# The player's line, paused, on the terminal's last row: the picture fills
# the rows above it.
tmux send-keys -t "$session" i
sleep 1
tmux capture-pane -p -t "$session" | tail -n 1 | grep -q '^|| [0-9]:[0-9][0-9]\.[0-9]' ||
  { echo "no player's line on the last row:"; tmux capture-pane -p -t "$session" | grep -n '[0-9]:[0-9][0-9]\.'; fail=1; }
tmux send-keys -t "$session" Escape
tmux_show_wait_end 100
tmux_show_check_end 1
[ "$fail" = 0 ] && echo "Esc while paused: exit 1"
exit "$fail"
