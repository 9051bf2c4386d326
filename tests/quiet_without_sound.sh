#!/usr/bin/env bash
# A machine without a sound device, in a real terminal (tmux): the sound
# libraries' own messages stay off the mirrored start-up log, which reads
# exactly as the demo wrote it, and one line of ours below the page says
# why there is no sound while the log is on the screen. Everything the terminal is sent is kept as well:
# a message drawn over later may not show on the pane.
set -u
kavro=$(readlink -f "$1")
command -v tmux > /dev/null || { echo "no tmux: skipped"; exit 77; }
data=${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data
[ -f "$data/kavro.flb" ] || { echo "no data directory: skipped"; exit 77; }

work=$(mktemp -d)
socket=kavro-nosound-$$
cleanup() { tmux -L "$socket" kill-server 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT
pane() { tmux -L "$socket" capture-pane -p; }
fail() { echo "FAIL: $*"; echo "--- pane:"; pane; exit 1; }

# No sound card that ALSA can open, whatever this machine has: SDL is sent
# to ALSA and ALSA to a device that is not there, which is what a machine
# without a card looks like to both (ALSA says so in a dozen lines).
cat > "$work/run.sh" << SCRIPT
while [ ! -e '$work/go' ]; do sleep 0.05; done
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER=alsa AUDIODEV=kavro_no_such_card PULSE_SERVER=unix:/nonexistent
'$kavro'
echo \$? > '$work/rc'
sleep 60
SCRIPT
tmux -L "$socket" new-session -d -x 100 -y 30 "bash '$work/run.sh'"
tmux -L "$socket" pipe-pane -o "cat > '$work/sent'"
touch "$work/go"

for _ in $(seq 100); do
  pane | grep -q '^countdown\.\.\. [0-9]' && break
  sleep 0.1
done
pane | grep -q '^countdown\.\.\. [0-9]' || fail "no countdown"
pane | head -10 > "$work/log"
cat > "$work/expected" << 'LOG'
             Kavro demo framework 1.0 for Linux - (c) 2026 Brenn Vaskor
              Kavro sound 1.1.2 on libxmp, 2025-2026 Brenn Vaskor
      Kavro virtual PC, DPMI host 1.33, (c) 2025-2026 Skarn and Velvetine.

vga....: 'Kavro Virtual SVGA', 4mb mem, vbe 2.0
display: 320x240x16bpp (0x0132)
audio..: 'no sound, 44100 Hz', port 0, irq 0, dma 0

loading music...
opening file library...
LOG
diff "$work/expected" "$work/log" || fail "the start-up log is not clean"
# Why there is no sound shows before the countdown ends, below the page
# (row 26 of this 30-row terminal), not after the show.
pane | sed -n 26p | grep -q '^kavro: no sound (' || fail "no line below the page saying why there is no sound"

tmux -L "$socket" send-keys Escape
for _ in $(seq 100); do
  [ -s "$work/rc" ] && break
  sleep 0.1
done
[ "$(cat "$work/rc" 2> /dev/null)" = 1 ] || fail "exit code $(cat "$work/rc" 2> /dev/null) after Esc"
sleep 0.2
grep -Eaq 'ALSA lib|audio: ' "$work/sent" && fail "a sound library's own words reached the terminal"
[ "$(pane | grep -c '^kavro: ')" -le 1 ] || fail "more than one line of ours"

# No sound chosen in /S: nothing is said about a device nobody wanted.
cat > "$work/chosen.sh" << SCRIPT
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER=alsa AUDIODEV=kavro_no_such_card PULSE_SERVER=unix:/nonexistent
'$kavro' /S 2> '$work/chosen.err'
echo \$? > '$work/chosen.rc'
sleep 60
SCRIPT
tmux -L "$socket" new-session -d -s chosen -x 100 -y 30 "bash '$work/chosen.sh'"
chosen() { tmux -L "$socket" capture-pane -p -t chosen; }
for _ in $(seq 100); do chosen | grep -q 'no sound' && break; sleep 0.1; done
tmux -L "$socket" send-keys -t chosen Down Enter  # the last entry: no sound
for _ in $(seq 100); do chosen | grep -q '^countdown\.\.\. [0-9]' && break; sleep 0.1; done
chosen | grep -q '^countdown\.\.\. [0-9]' || fail "/S: no countdown after choosing no sound"
chosen | grep -q '^kavro: ' && fail "/S with no sound chosen: $(chosen | grep '^kavro: ')"
tmux -L "$socket" send-keys -t chosen Escape
for _ in $(seq 100); do [ -s "$work/chosen.rc" ] && break; sleep 0.1; done
[ -s "$work/chosen.err" ] && fail "/S with no sound chosen: $(cat "$work/chosen.err")"

# With no runtime folder and a HOME that is no folder, libpulse has
# nowhere to look for a server: it is not let say so, line after line.
if command -v script > /dev/null; then
  (cd "$data" && env -u XDG_RUNTIME_DIR -u PULSE_SERVER -u DISPLAY -u WAYLAND_DISPLAY HOME=/proc/version \
    script -qc "timeout -s INT 2 '$kavro' --terminal 2> '$work/home.err'" /dev/null > /dev/null)
  grep -q 'secure directory' "$work/home.err" && fail "libpulse's own lines: $(head -2 "$work/home.err")"
  grep -q '^kavro: no sound (' "$work/home.err" || fail "no line saying why there is no sound: $(cat "$work/home.err")"
fi
echo "ok"
