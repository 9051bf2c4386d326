#!/usr/bin/env bash
# A sound server that fails the show: one that takes the connection and
# never answers, and one that stops in the middle of the show (SIGSTOP)
# and comes back. Neither may hold the start-up log, the pictures or Esc.
#
# Starts a PulseAudio server of its own (null sink) and a socket of its own
# that accepts and stays silent, and plays the show in a window under Xvfb
# with a frame log. Every figure comes from the frame log (its first line's
# time, its rows against its times) and from CLOCK_MONOTONIC stamps taken
# when the signals are sent.
#
# Usage: scripts/sound-faults.sh [--build=DIR] [--check]
#   --check   exit 1 unless the figures meet the goals (with room for a
#             busy machine)
# Exit 77 when pulseaudio, pactl, Xvfb or python3 is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
check=0
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#--build=} ;;
    --check) check=1 ;;
    *) echo "sound-faults: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
kavro=$build/kavro
python=/usr/bin/python3
for program in pulseaudio pactl Xvfb "$python"; do
  if ! command -v "$program" >/dev/null; then
    echo "sound-faults: $program is not installed: skipped" >&2
    exit 77
  fi
done
[ -x "$kavro" ] || { echo "sound-faults: build kavro first ($build)" >&2; exit 2; }

work=$(mktemp -d /tmp/kavro-sound-faults.XXXXXX)
pids=()
server=
cleanup() {
  local pid
  # A stopped server takes no SIGTERM until it runs again.
  [ -n "$server" ] && kill -CONT "$server" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# signal_at PID SIGNAL: sends it and prints the CLOCK_MONOTONIC time it went.
signal_at() {
  "$python" -c 'import os, sys, time; t = time.monotonic_ns(); os.kill(int(sys.argv[1]), int(sys.argv[2])); print(t)' \
    "$1" "$(kill -l "$2")"
}
# The program's start on CLOCK_MONOTONIC, from its frame log.
started_ns() { awk '$2=="start-monotonic-ns"{print $3; exit}' "$1"; }
first_frame_ms() { awk '!/^#/{print $2; exit}' "$1"; }
# exits_within PID SECONDS: waits for the program to end; its status, or 124.
wait_exit() {
  local pid=$1 limit=$2 i
  for i in $(seq $((limit * 50))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  local status=0
  wait "$pid" || status=$?
  return "$status"
}
# wait_frames NAME MS: until the frame log NAME (in the work folder; while
# the show runs, its scratch file) has a frame at MS or later.
wait_frames() {
  local i live
  for i in $(seq 1500); do
    live=$(find "$work" -maxdepth 1 -name ".$1.*" | head -1)
    [ -n "$live" ] && awk -v ms="$2" '!/^#/ && $2 >= ms {found=1} END{exit !found}' "$live" && return 0
    sleep 0.02
  done
  return 1
}

# The server's own home and runtime folder: no one else's server or
# socket is ever touched.
mkdir -m 0700 "$work/home" "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse
export PULSE_CLIENTCONFIG=$work/client.conf
echo "autospawn = no" >"$work/client.conf"
cat >"$work/server.pa" <<EOF
load-module module-native-protocol-unix socket=$work/run/native auth-anonymous=1
load-module module-null-sink sink_name=rec rate=44100 channels=2
set-default-sink rec
EOF
pulseaudio --daemonize=no -n -F "$work/server.pa" --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --log-target=file:"$work/pulse.log" &
server=$!
pids+=("$server")
for _ in $(seq 100); do PULSE_SERVER=unix:$work/run/native pactl info >/dev/null 2>&1 && break; sleep 0.1; done
PULSE_SERVER=unix:$work/run/native pactl info >/dev/null 2>&1 ||
  { echo "sound-faults: the sound server did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }

# A socket that takes every connection and never says a word.
"$python" - "$work/silent.sock" <<'EOF' &
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(16)
held = []
while True:
    held.append(listener.accept()[0])
EOF
pids+=($!)
for _ in $(seq 100); do [ -S "$work/silent.sock" ] && break; sleep 0.05; done

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "sound-faults: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

failures=0
fail() { echo "sound-faults: FAIL: $*" >&2; failures=$((failures + 1)); }
figure() { printf '%-44s %s\n' "$1" "$2"; }

# ---- 1. The silent socket. The countdown starts when the frame log's first
# frame (the end of the 3 s countdown) is 3 s away.
for run in 1 2 3; do
  log=$work/silent$run.log
  PULSE_SERVER=unix:$work/silent.sock "$kavro" --window --frame-log="$log" >/dev/null 2>"$work/silent.err" &
  pid=$!
  pids+=("$pid")
  wait_frames "silent$run.log" 0 || true
  kill -INT "$pid" 2>/dev/null || true
  wait_exit "$pid" 30 || true
  first=$(first_frame_ms "$log" 2>/dev/null || true)
  if [ -z "$first" ]; then
    fail "silent socket: no frame: $(cat "$work/silent.err")"
    continue
  fi
  countdown=$((first - 3000))
  figure "silent socket: start to countdown, run $run" "$countdown ms"
  [ "$check" = 0 ] || [ "$countdown" -le 3000 ] || fail "silent socket: the countdown came at $countdown ms"
  grep -q "did not answer" "$work/silent.err" || fail "silent socket: nothing said: $(cat "$work/silent.err")"
done

# Esc while the program waits for the silent server: the log moves on at
# once (the countdown ends with it and the first picture follows).
log=$work/silent-esc.log
PULSE_SERVER=unix:$work/silent.sock "$kavro" --window --frame-log="$log" >/dev/null 2>"$work/silent.err" &
pid=$!
pids+=("$pid")
sleep 0.5
sent=$(signal_at "$pid" INT)
status=0
wait_exit "$pid" 30 || status=$?
[ "$status" -eq 1 ] || fail "Esc against the silent socket: exit $status, wanted 1: $(cat "$work/silent.err")"
if [ -s "$log" ]; then
  answer=$(( ($(started_ns "$log") + $(first_frame_ms "$log") * 1000000 - sent) / 1000000 ))
  figure "silent socket: Esc to the first picture" "$answer ms"
  [ "$check" = 0 ] || [ "$answer" -le 500 ] || fail "Esc against the silent socket took $answer ms"
else
  fail "Esc against the silent socket: no frame log"
fi

# ---- 2. The server stops in the middle of the show and comes back; later
# it stops again and Esc comes while it is stopped.
export PULSE_SERVER=unix:$work/run/native
log=$work/stopped.log
"$kavro" --window --frame-log="$log" >/dev/null 2>"$work/stopped.err" &
pid=$!
pids+=("$pid")
wait_frames stopped.log 8000 || fail "stopped server: the show never reached 8 s"
stop1=$(signal_at "$server" STOP)
sleep 3
cont1=$(signal_at "$server" CONT)
wait_frames stopped.log 13000 || fail "stopped server: the show never reached 13 s"
signal_at "$server" STOP >/dev/null
sleep 1.5
sent=${EPOCHREALTIME/./}
kill -INT "$pid"
for _ in $(seq 6000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.005; done
ended=${EPOCHREALTIME/./}
status=0
wait_exit "$pid" 30 || status=$?
kill -CONT "$server"
[ "$status" -eq 1 ] || fail "stopped server: exit $status after Esc, wanted 1"
answer=$(( (ended - sent) / 1000 ))
figure "stopped server: Esc to exit, the server stopped" "$answer ms"
[ "$check" = 0 ] || [ "$answer" -le 1000 ] || fail "stopped server: Esc took $answer ms"
grep -q "stopped answering" "$work/stopped.err" || fail "stopped server: nothing said: $(cat "$work/stopped.err")"
grep -q "answers again" "$work/stopped.err" || fail "stopped server: its return not noticed: $(cat "$work/stopped.err")"
[ "$(grep -c . "$work/stopped.err")" -le 3 ] || fail "stopped server: too many lines: $(cat "$work/stopped.err")"
if [ -s "$log" ]; then
  figure "yardstick: a server that answers, start to countdown" "$(( $(first_frame_ms "$log") - 3000 )) ms"
  start=$(started_ns "$log")
  # The longest time one row stayed on the pictures while the server was
  # stopped the first time, and in the second after it came back.
  held=$(awk -v from=$(( (stop1 - start) / 1000000 )) -v to=$(( (cont1 - start) / 1000000 + 1000 )) '
    !/^#/ && $2 >= from && $2 <= to {
      key = $3 " " $4
      if (key != last) { if (last != "" && $2 - since > held) held = $2 - since; last = key; since = $2 }
    }
    END { print held + 0 }' "$log")
  figure "stopped server: longest row on screen" "$held ms"
  [ "$check" = 0 ] || [ "$held" -le 1200 ] || fail "stopped server: one row held $held ms"
else
  fail "stopped server: no frame log"
fi

[ "$failures" -eq 0 ] || exit 1
