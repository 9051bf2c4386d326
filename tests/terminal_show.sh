#!/usr/bin/env bash
# About 18 s of the real-clock show drawn in an 80x25 terminal: frames come
# at the demo's pace (about 33 ms apart), the song positions change when the
# headless show says they do, and Esc leaves the terminal as it was.
# Usage: terminal_show.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
command -v tmux > /dev/null || { echo "no tmux: skipped"; exit 77; }
data="${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data"
[ -f "$data/kavro.flb" ] || { echo "no data directory: skipped"; exit 77; }

work=$(mktemp -d)
session="kavro_terminal_$$"
cleanup() { tmux kill-session -t "$session" 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT

(cd "$data" && "$kavro" --headless --frame-log="$work/headless.log" > /dev/null 2>&1) ||
  { echo "the headless show failed"; exit 1; }

cat > "$work/run.sh" << SCRIPT
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
stty -a > '$work/stty.before'
'$kavro' --terminal --no-audio --frame-log='$work/terminal.log'
echo \$? > '$work/rc'
stty -a > '$work/stty.after'
sleep 120
SCRIPT
tmux new-session -d -s "$session" -x 80 -y 25 "bash '$work/run.sh'"

# Past the first change of song position, then Esc.
for _ in $(seq 300); do
  [ -s "$work/terminal.log" ] && awk 'NF && $1 !~ /^#/ && $3 >= 1 { found = 1 } END { exit !found }' \
    "$work/terminal.log" && break
  sleep 0.1
done
sleep 2
tmux send-keys -t "$session" Escape
for _ in $(seq 100); do
  [ -s "$work/stty.after" ] && break
  sleep 0.1
done
[ -s "$work/rc" ] || { echo "the program did not end after Esc"; tmux capture-pane -p -t "$session"; exit 1; }

fail=0
rc=$(cat "$work/rc")
[ "$rc" = 1 ] || { echo "exit code $rc after Esc, expected 1"; fail=1; }
cmp -s "$work/stty.before" "$work/stty.after" ||
  { echo "terminal settings not restored:"; diff "$work/stty.before" "$work/stty.after"; fail=1; }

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
