#!/usr/bin/env bash
# Signals in the middle of a run. A frame log cut by SIGKILL holds only
# whole lines. A recording stopped by SIGTERM, SIGHUP or SIGQUIT leaves no
# hidden video or sound file and nothing under the recording's name,
# restores the terminal and exits with 128 + the signal. SIGINT is the
# show's Esc: the panic exit, with no hidden file left either.
# Arguments: <kavro-path> <build-dir>.
set -u
kavro=$(readlink -f "$1")
out=$(mktemp -d)
logs=$(mktemp -d)
trap 'rm -rf "$out" "$logs"' EXIT
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The frame log is written line by line into its scratch file: killed
# outright, the run leaves that file with whole lines only.
(cd "$logs" && exec "$kavro" --headless --frame-log="$out/frames.log" >/dev/null 2>&1) &
pid=$!
for _ in $(seq 600); do
  scratch=$(find "$out" -name '.frames.log.*' -size +4k 2>/dev/null | head -1)
  [ -n "$scratch" ] && break
  sleep 0.02
done
if [ -n "$scratch" ]; then
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  [ "$(tail -c 1 "$scratch" | od -An -c | tr -d ' ')" = '\n' ] || bad "the frame log ends inside a line"
  grep -Evq '^(#.*|[0-9]+ [0-9]+ -?[0-9]+ -?[0-9]+ [0-9a-f]{16})$' "$scratch" &&
    bad "a cut line in the frame log: $(grep -Ev '^(#.*|[0-9]+ [0-9]+ -?[0-9]+ -?[0-9]+ [0-9a-f]{16})$' "$scratch" | head -2)"
  [ ! -e "$out/frames.log" ] || bad "a killed run left a frame log under its name"
else
  wait "$pid"
  bad "the frame log's scratch file never grew"
fi
rm -rf "${out:?}"/* "$out"/.[!.]*

# A terminal whose reader stopped: the show's pictures fill it, and then
# neither Esc nor a stop request may wait on it. SIGTERM ends the run at
# once with 143; Esc with the panic exit, whatever is left unwritten.
stalled_terminal() {  # signal: prints "status milliseconds", or "hung"
  /usr/bin/python3 - "$kavro" "$1" "$logs" <<'EOF2'
import fcntl, os, pty, select, signal, struct, sys, termios, time
kavro, name, folder = sys.argv[1], sys.argv[2], sys.argv[3]
pid, fd = pty.fork()
if pid == 0:
    os.chdir(folder)
    os.environ['TERM'] = 'xterm-256color'
    os.execv(kavro, [kavro, '--terminal', '--no-audio'])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 30, 100, 0, 0))
start = time.monotonic()
while time.monotonic() - start < 2:  # the start-up log is read, then nothing more
    if select.select([fd], [], [], 0.05)[0]:
        try:
            os.read(fd, 65536)
        except OSError:
            break
time.sleep(7)  # the countdown, the warning picture, the first frames: the terminal fills
sent = time.monotonic()
os.kill(pid, getattr(signal, 'SIG' + name))
while time.monotonic() - sent < 20:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        code = os.waitstatus_to_exitcode(status)
        print(code if code >= 0 else 128 - code, int((time.monotonic() - sent) * 1000))
        sys.exit(0)
    time.sleep(0.005)
os.kill(pid, signal.SIGKILL)
os.waitpid(pid, 0)
print('hung')
EOF2
}
if [ -x /usr/bin/python3 ]; then
  for case in "TERM 143" "INT 1"; do
    read -r signal want <<<"$case"
    read -r code ms <<<"$(stalled_terminal "$signal")"
    echo "stalled terminal: SIG$signal ended the run in ${ms:-?} ms"
    [ "$code" = "$want" ] || bad "stalled terminal: SIG$signal: exit $code, wanted $want"
  done
fi

command -v ffmpeg >/dev/null || { echo "no ffmpeg: the recording cases skipped"; [ "$failures" -eq 0 ] || exit 1; exit 77; }

# Waits until ffmpeg is writing the hidden video file.
wait_for_video() {
  for _ in $(seq 600); do
    [ -n "$(find "$1" -name '.*video*' -size +0 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

for signal in TERM HUP QUIT INT; do
  rm -rf "${out:?}"/* "$out"/.[!.]*
  (cd "$logs" && exec "$kavro" --headless --capture="$out/show.mkv" >stdout.txt 2>stderr.txt) &
  pid=$!
  wait_for_video "$out" || bad "SIG$signal: no video file appeared: $(ls -A "$out")"
  kill -s "$signal" "$pid"
  wait "$pid"
  code=$?
  left=$(ls -A "$out")
  if [ "$signal" = INT ]; then
    [ "$code" -eq 1 ] || bad "SIGINT: exit $code, wanted 1 (the panic exit)"
    [ -z "$(ls -A "$out" | grep '^\.')" ] || bad "SIGINT: hidden files left: $left"
  else
    number=$(kill -l "$signal")
    [ "$code" -eq $((128 + number)) ] || bad "SIG$signal: exit $code, wanted $((128 + number))"
    [ -z "$left" ] || bad "SIG$signal: left behind: $left"
  fi
done

# Two at once (timeout signals the program and its process group too) are
# one Esc: the panic exit, the frame log in place. On the real clock, where
# the machine looks for signals once a millisecond.
if command -v Xvfb >/dev/null; then
  rm -rf "${out:?}"/* "$out"/.[!.]*
  exec 3>"$out/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
  # timeout sends its SIGINT to the program and to its process group.
  (cd "$logs" && DISPLAY=:$(head -n1 "$out/display") exec timeout -k 20 -s INT 12 "$kavro" --window \
    --no-audio --frame-log="$out/frames.log" >/dev/null 2>&1)
  code=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  [ "$code" -eq 124 ] || bad "two SIGINTs at once: timeout said $code, wanted 124 (the show ended on its Esc)"
  [ -s "$out/frames.log" ] || bad "two SIGINTs at once: no frame log: $(ls -A "$out")"
fi

# In a terminal: the settings come back too.
if command -v tmux >/dev/null; then
  . "$(dirname "$0")/lib/tmux_show.sh"
  trap 'cleanup; rm -rf "$out" "$logs"' EXIT
  tmux_show_start 100 30 --terminal --no-audio "--capture='$out/term.mkv'"
  wait_for_video "$out" || bad "tmux: no video file appeared"
  pid=$(pgrep -f -- "--capture=$out/term.mkv" | head -1)
  [ -n "$pid" ] && kill -TERM "$pid"
  tmux_show_wait_end 300
  fail=0
  tmux_show_check_end 143
  [ "$fail" -eq 0 ] || bad "tmux: exit or terminal settings"
  [ -z "$(ls -A "$out" | grep term)" ] || bad "tmux: left behind: $(ls -A "$out")"
fi

[ "$failures" -eq 0 ] && echo "capture signals: all checks passed"
[ "$failures" -eq 0 ]
