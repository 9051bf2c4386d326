#!/usr/bin/env bash
# Recording in a terminal (tmux): before the first frame one line says how
# large the file will be; then a progress line on stderr is rewritten in
# place (percent of the show, show time, elapsed, time left, bytes written).
# Esc ends the recording early.
set -u
kavro=$(readlink -f "$1")
command -v tmux > /dev/null || { echo "no tmux: skipped"; exit 77; }
command -v ffmpeg > /dev/null || { echo "no ffmpeg: skipped"; exit 77; }
work=$(mktemp -d)
socket=kavro-progress-$$
cleanup() { tmux -L "$socket" kill-server 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT
pane() { tmux -L "$socket" capture-pane -p; }
fail() { echo "FAIL: $*"; echo "--- pane:"; pane; exit 1; }

tmux -L "$socket" new-session -d -x 120 -y 10 -c "$work" \
  "env -u DISPLAY -u WAYLAND_DISPLAY '$kavro' --capture=show.mp4 > out.txt; echo \$? > rc; sleep 60"
line='^kavro: recording +[0-9]+%  show [0-9]+:[0-9]{2}  elapsed [0-9]+:[0-9]{2}  left ([0-9]+:[0-9]{2}|-:--)  [0-9.]+ [MG]B of about [0-9.]+ [MG]B$'
for _ in $(seq 300); do
  pane | grep -Eq "$line" && pane | grep -Eq 'recording +([1-9]|[1-9][0-9])%' && break
  sleep 0.1
done
pane | grep -Eq '^kavro: recording show.mp4 at 320 x 240: about [0-9]+ MB$' || fail "no size said before the recording"
pane | grep -Eq "$line" || fail "no progress line"
[ "$(pane | grep -c 'recording .*%')" -eq 1 ] || fail "the progress line is not rewritten in place"
tmux -L "$socket" send-keys Escape
for _ in $(seq 200); do
  [ -s "$work/rc" ] && break
  sleep 0.1
done
[ "$(cat "$work/rc" 2> /dev/null)" = 1 ] || fail "exit code $(cat "$work/rc" 2> /dev/null) after Esc"
# The start-up log's audio line names what takes the sound: the recording.
grep -q "^audio\.\.: 'capture: show.mp4, 44100 Hz', port 0, irq 0, dma 0$" "$work/out.txt" ||
  fail "the audio line does not name the recording: $(grep audio "$work/out.txt")"
echo "ok"
