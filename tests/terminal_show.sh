#!/usr/bin/env bash
# About 18 s of the real-clock show drawn in an 80x25 terminal: frames come
# at the demo's pace (about 33 ms apart), the song positions change when the
# headless show says they do, and Esc leaves the terminal as it was.
# Usage: terminal_show.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
. "$(dirname "$0")/lib/tmux_show.sh"

(cd "$data" && "$kavro" --headless --frame-log="$work/headless.log" > /dev/null 2>&1) ||
  { echo "the headless show failed"; exit 1; }

tmux_show_start 80 25 --terminal --no-audio "--frame-log='$work/terminal.log'"

# Past the first change of song position, then Esc.
for _ in $(seq 300); do
  [ -s "$work/terminal.log" ] && awk 'NF && $1 !~ /^#/ && $3 >= 1 { found = 1 } END { exit !found }' \
    "$work/terminal.log" && break
  sleep 0.1
done
sleep 2
tmux send-keys -t "$session" Escape
tmux_show_wait_end 100

fail=0
tmux_show_check_end 1

# The pace: the frames of section one's first stretch, after the warning
# picture, come every other retrace.
awk 'NF && $1 !~ /^#/ && $2 > 8000 { if (last) print $2 - last; last = $2 }' "$work/terminal.log" |
  sort -n > "$work/gaps"
frames=$(wc -l < "$work/gaps")
median=$(awk -v n="$frames" 'NR == int(n / 2) + 1 { print; exit }' "$work/gaps")
if [ "$frames" -lt 100 ]; then
  pace="only $frames frames"
elif [ "$median" -lt 25 ] || [ "$median" -gt 45 ]; then
  pace="median gap $median ms"
else
  pace="ok $frames frames, median gap $median ms"
fi
case "$pace" in ok*) echo "pace: ${pace#ok }" ;; *) echo "pace: $pace"; fail=1 ;; esac

# The first frame at each song position, against the headless show.
firstAt() { awk -v p="$2" 'NF && $1 !~ /^#/ && $3 == p { print $2; exit }' "$1"; }
want=$(firstAt "$work/headless.log" 1)
got=$(firstAt "$work/terminal.log" 1)
if [ -z "$got" ] || [ -z "$want" ] || [ $((got > want ? got - want : want - got)) -gt 100 ]; then
  echo "position 1 first shown at ${got:-never} ms, headless at ${want:-never} ms"
  fail=1
else
  echo "position 1 at $got ms (headless $want ms)"
fi
exit "$fail"
