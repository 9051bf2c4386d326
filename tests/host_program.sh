#!/usr/bin/env bash
# The host seen from outside: --help, --version, bad options, a headless
# run from an empty directory (data directory, frame log, snapshot, the
# plain text page), and under tmux the terminal given back after Ctrl-C
# (which counts as Esc) and after SIGTERM.
set -u
kavro=$(realpath "$1")
work=$(mktemp -d)
trap 'tmux -L "kavro-host-$$" kill-server 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$("$kavro" --help 2>"$work/err"); code=$?
[ $code -eq 0 ] || fail "--help exit $code"
grep -q -- "--snapshot=MS:FILE" <<<"$out" || fail "--help does not list --snapshot"
[ -s "$work/err" ] && fail "--help wrote to stderr"
out=$("$kavro" --version); [ "$out" = "kavro 1.0.0" ] || fail "--version printed '$out'"

for bad in --bogus --scale=0 --headless=yes --frame-log= --vbe-modes=0x10E:320x200x9 --vbe-version=two --snapshot=5; do
  out=$("$kavro" "$bad" /200 2>"$work/err"); code=$?
  [ $code -eq 2 ] || fail "$bad: exit $code"
  [ -z "$out" ] || fail "$bad: wrote to stdout"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$bad: not one line on stderr: $(cat "$work/err")"
done

out=$("$kavro" --headless --frame-log="$work/no/such/dir/log.txt" 2>"$work/err"); code=$?
[ $code -eq 2 ] || fail "unwritable frame log: exit $code"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "unwritable frame log: not one line on stderr"

# A headless run from a directory without the show's files: the host finds
# them in the build's data directory; relative paths stay where we started.
mkdir "$work/run"
(cd "$work/run" && "$kavro" --headless --frame-log=frames.txt --snapshot=5000:at5s.png >stdout.txt 2>stderr.txt)
code=$?
[ $code -eq 0 ] || fail "headless run: exit $code: $(cat "$work/run/stderr.txt")"
log=$work/run/frames.txt
[ "$(wc -l <"$log" 2>/dev/null || echo 0)" -gt 100 ] || fail "no frame log of the show"
head -1 "$log" | grep -q '^#' || fail "frame log has no header"
tail -n +2 "$log" | grep -Evq '^[0-9]+ [0-9]+ -?[0-9]+ -?[0-9]+ [0-9a-f]{16}$' && fail "frame log line format"
awk 'NR > 1 { if ($1 != NR - 2 || $2 < last) bad = 1; last = $2 } END { exit bad }' "$log" ||
  fail "frame log: n counts from 0, ms never goes back"
if command -v identify >/dev/null; then
  size=$(identify -format '%wx%h' "$work/run/at5s.png" 2>/dev/null)
  [ "$size" = "320x240" ] || fail "snapshot size '$size'"
fi
grep -q '^display: 320x240x16bpp (0x' "$work/run/stdout.txt" || fail "plain text page: no display line"
grep -q $'\e' "$work/run/stdout.txt" && fail "plain text page holds escape sequences"

# The same fatal path with and without a terminal: a card without modes.
out=$("$kavro" --headless --vbe-modes= 2>/dev/null); code=$?
[ $code -eq 1 ] || fail "card without modes: exit $code"
grep -q 'display: 320x240x16bpp error: mode not supported!!!' <<<"$out" || fail "fatal page dump: $out"

if ! command -v tmux >/dev/null; then
  [ $failures -eq 0 ] || exit 1
  exit 77
fi
server="kavro-host-$$"
run_in_tmux() {  # $1: session name, $2: extra host options
  rm -f "$work/rc" "$work/before" "$work/after" "$work/pid"
  tmux -L "$server" new-session -d -s "$1" -x 100 -y 30 \
    "stty -g >'$work/before'; env -u DISPLAY -u WAYLAND_DISPLAY bash -c 'echo \$\$ >\"$work/pid\"; exec \"$kavro\" --no-audio $2'; echo \$? >'$work/rc'; stty -g >'$work/after'; sleep 30"
  for _ in $(seq 50); do [ -s "$work/pid" ] && break; sleep 0.1; done
}
wait_rc() {
  for _ in $(seq 300); do [ -s "$work/after" ] && return 0; sleep 0.1; done
  return 1
}

run_in_tmux interrupt ""
for _ in $(seq 100); do
  tmux -L "$server" capture-pane -t interrupt -p | grep -q 'countdown\.\.\. [0-9]' && break
  sleep 0.05
done
tmux -L "$server" capture-pane -t interrupt -p | grep -q 'countdown\.\.\.' || fail "tmux: no countdown on the mirrored page"
# The banner bar in VGA cyan, and the terminal cursor where the BIOS cursor
# stands: behind "countdown... " (the digit is written without moving it).
tmux -L "$server" capture-pane -t interrupt -p -e | head -1 | grep -q '48;2;0;170;170' || fail "tmux: no cyan banner bar"
row=$(tmux -L "$server" capture-pane -t interrupt -p | grep -n 'countdown\.\.\.' | cut -d: -f1)
cursor=$(tmux -L "$server" display -t interrupt -p '#{cursor_x},#{cursor_y}')
[ "$cursor" = "13,$((row - 1))" ] || fail "tmux: cursor at $cursor, not behind 'countdown... ' on row $((row - 1))"
tmux -L "$server" send-keys -t interrupt C-c
wait_rc || fail "tmux: Ctrl-C did not end the show"
[ "$(cat "$work/rc" 2>/dev/null)" = 1 ] || fail "tmux: Ctrl-C exit $(cat "$work/rc" 2>/dev/null)"
tmux -L "$server" capture-pane -t interrupt -p | grep -q 'User panic' || fail "tmux: no panic line after Ctrl-C"
cmp -s "$work/before" "$work/after" || fail "tmux: terminal settings not restored after Ctrl-C"

run_in_tmux terminate "--vbe-memory=64"
sleep 1
kill -TERM "$(cat "$work/pid")"
wait_rc || fail "tmux: SIGTERM did not end the program"
cmp -s "$work/before" "$work/after" || fail "tmux: terminal settings not restored after SIGTERM"

[ $failures -eq 0 ]
