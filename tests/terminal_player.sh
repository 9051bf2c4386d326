#!/usr/bin/env bash
# The player's keys in the terminal: Right seeks (the picture after it is
# the headless show's), Space pauses, '.' steps, Space plays on, and none
# of them reaches the demo; Esc still ends the show and the terminal is
# left as it was. The overlay ('i') in a terminal taller than the text
# page: its line whole on the last row, below the picture, and no piece of
# an escape sequence shown as text.
# Usage: terminal_player.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
. "$(dirname "$0")/lib/tmux_show.sh"

(cd "$data" && "$kavro" --headless --frame-log="$work/headless.log" > /dev/null 2>&1) ||
  { echo "the headless show failed"; exit 1; }

tmux_show_start 80 25 --terminal --no-audio "--frame-log='$work/terminal.log'"
sleep 8  # the start-up log, the countdown, the warning picture's first seconds
for key in Right Space . . Space; do
  tmux send-keys -t "$session" "$key"
  sleep 1
done
tmux send-keys -t "$session" Escape
tmux_show_wait_end 100

fail=0
tmux_show_check_end 1
seeks=$(grep -c '^# seek ' "$work/terminal.log")
[ "$seeks" = 1 ] || { echo "$seeks seek lines, expected 1"; fail=1; }
# The line after the seek, its time left out, against the headless show's.
after=$(awk '/^# seek /{ getline; print $1, $3, $4, $5 }' "$work/terminal.log")
want=$(awk -v n="${after%% *}" '$1 == n && $1 !~ /^#/ { print $1, $3, $4, $5 }' "$work/headless.log")
if [ -z "$after" ] || [ "$after" != "$want" ]; then
  echo "after the seek: '$after', the headless show: '$want'"
  fail=1
fi

tmux kill-session -t "$session"
rm -f "$work/rc" "$work/stty.after"
tmux_show_start 200 60 --terminal --no-audio
sleep 8
tmux send-keys -t "$session" i
sleep 1  # the first 'i' plays the show through quietly first, for its length
# Several looks: a cut escape sequence shows now and then, not in every frame.
overlay='^(>|\|\|)( mute)? [0-9]+:[0-9]{2}\.[0-9]/[0-9:.]+ .* [0-9]+/[0-9]+\.[0-9]+ [0-9a-f]{8} *$'
for look in 1 2 3 4 5 6; do
  sleep 0.5
  [ "$look" = 4 ] && tmux send-keys -t "$session" Space  # paused, the line goes on
  tmux capture-pane -p -t "$session" > "$work/pane"
  last=$(tail -n 1 "$work/pane")
  [[ $last =~ $overlay ]] || { echo "look $look: the last row is not the overlay: '$last'"; fail=1; }
  [ "$look" -ge 5 ] && [[ $last != "||"* ]] && { echo "look $look: paused, but the overlay says '$last'"; fail=1; }
  if grep -qE '[34]8;[0-9]' "$work/pane"; then
    echo "look $look: escape sequence fragments on the screen:"
    grep -nE '[34]8;[0-9]' "$work/pane" | cut -c1-120
    fail=1
  fi
done
tmux send-keys -t "$session" Escape
tmux_show_wait_end 100
tmux_show_check_end 1
exit $fail
