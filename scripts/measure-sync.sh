#!/usr/bin/env bash
# Measures how well the show's pictures keep to its sound, played for real.
#
# Starts a PulseAudio server of its own with a null sink, records the sink's
# monitor with every read stamped on CLOCK_MONOTONIC, plays the show in a
# window under Xvfb with a frame log, and finds libxmp's own rendering of the
# modules in the recording, so the moment each row was heard is known. The
# offset of a row is the time its first frame was presented minus the time
# it was heard: positive means the picture is late.
#
# Usage: scripts/measure-sync.sh [--build=DIR] [--seconds=N] [--runs=LIST]
#                                [--capture] [--check]
#   --runs      space-separated LATENCY:SYNC[:sdl] items, LATENCY "default" or
#               a PULSE_LATENCY_MSEC value, SYNC "heard" or "screen", ":sdl"
#               plays through SDL's pulseaudio driver instead of ours
#               (default: "default:heard 200:heard default:screen 200:screen")
#   --seconds   play only the first N seconds of each run (Esc then)
#   --capture   also record the show with --sync=screen and measure the file
#   --keep=DIR  keep each run's frame log, figures and row offsets in DIR
#   --check     exit 1 unless the figures meet the goals (loose margins: the
#               machine may be busy)
# Exit 77 when pulseaudio, parec or Xvfb is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
seconds=0
runs="default:heard 200:heard default:screen 200:screen"
capture=0
check=0
keep=
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#--build=} ;;
    --seconds=*) seconds=${arg#--seconds=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    --capture) capture=1 ;;
    --check) check=1 ;;
    --keep=*) keep=${arg#--keep=}; mkdir -p "$keep" ;;
    *) echo "measure-sync: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
kavro=$build/kavro
tool=$build/tools/sync/kavro-sync
modules=$here/data/kvpart1.xm,$here/data/kvpart2.xm
for program in pulseaudio parec pactl Xvfb; do
  if ! command -v "$program" >/dev/null; then
    echo "measure-sync: $program is not installed: skipped" >&2
    exit 77
  fi
done
[ -x "$kavro" ] && [ -x "$tool" ] || { echo "measure-sync: build kavro and kavro-sync first ($build)" >&2; exit 2; }

work=$(mktemp -d /tmp/kavro-sync.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server's own home and runtime folder: as root it needs them, and no
# one else's server or socket is ever touched.
mkdir -m 0700 "$work/home" "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse
export PULSE_SERVER=unix:$work/run/native PULSE_CLIENTCONFIG=$work/client.conf
echo "autospawn = no" >"$work/client.conf"
cat >"$work/server.pa" <<EOF
load-module module-native-protocol-unix socket=$work/run/native auth-anonymous=1
load-module module-null-sink sink_name=rec rate=44100 channels=2
set-default-sink rec
EOF
pulseaudio --daemonize=no -n -F "$work/server.pa" --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --log-target=file:"$work/pulse.log" &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "measure-sync: the sound server did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "measure-sync: Xvfb did not start" >&2; exit 1; }
display=:$(head -n1 "$work/display")

failures=0
printf '%-24s %6s %9s %9s %9s %8s %7s\n' run rows median min max within33 held40
report() {  # name figures-file
  local name=$1 file=$2
  printf '%-24s %6s %9s %9s %9s %7s%% %7s\n' "$name" \
    "$(awk '$1=="rows"{print $2}' "$file")" "$(awk '$1=="median_ms"{print $2}' "$file")" \
    "$(awk '$1=="min_ms"{print $2}' "$file")" "$(awk '$1=="max_ms"{print $2}' "$file")" \
    "$(awk '$1=="within33_pct"{print $2}' "$file")" "$(awk '$1=="held40"{print $2}' "$file")"
}
figure() { awk -v k="$2" '$1==k{print $2}' "$1"; }

declare -A median
for run in $runs; do
  IFS=: read -r latency sync via <<<"$run"
  name="$latency:$sync${via:+:$via}"
  log=$work/frames.log raw=$work/sound.raw stamps=$work/sound.stamps
  rm -f "$log" "$raw" "$stamps" "$work/fifo"
  mkfifo "$work/fifo"
  "$tool" record "$raw" "$stamps" <"$work/fifo" &
  recorder=$!
  parec --raw --latency-msec=2 --format=s16le --rate=44100 --channels=2 -d rec.monitor >"$work/fifo" &
  parec_pid=$!
  pids+=("$recorder" "$parec_pid")
  sleep 0.5
  env=(DISPLAY="$display")
  [ "$latency" != default ] && env+=(PULSE_LATENCY_MSEC="$latency")
  [ "$via" = sdl ] && env+=(SDL_AUDIODRIVER=pulseaudio)
  args=(--window --frame-log="$log")
  [ "$sync" = screen ] && args+=(--sync=screen)
  status=0
  launched=$("$tool" now)  # for builds whose frame log does not say when they started
  if [ "$seconds" -gt 0 ]; then
    # SIGINT is the show's Esc: it ends the run as a key press would.
    env "${env[@]}" timeout -k 15 -s INT "$seconds" "$kavro" "${args[@]}" >/dev/null 2>"$work/kavro.err" || status=$?
  else
    env "${env[@]}" "$kavro" "${args[@]}" >/dev/null 2>"$work/kavro.err" || status=$?
  fi
  sleep 0.3
  kill "$parec_pid" 2>/dev/null || true
  wait "$parec_pid" 2>/dev/null || true
  wait "$recorder" || true
  if { [ "$status" -ne 0 ] && [ "$seconds" -eq 0 ]; } || [ ! -s "$log" ]; then
    echo "measure-sync: $name: kavro ended with $status" >&2
    cat "$work/kavro.err" >&2
  fi
  if "$tool" measure --modules="$modules" --frame-log="$log" --recording="$raw" --stamps="$stamps" \
    --start-ns="$launched" ${keep:+--rows="$keep/rows.$latency.$sync${via:+.$via}"} >"$work/figures" 2>"$work/measure.err"; then
    report "$name" "$work/figures"
    median[$name]=$(figure "$work/figures" median_ms)
    cp "$work/figures" "$work/figures.$latency.$sync${via:+.$via}"
    [ -n "$keep" ] && cp "$log" "$keep/frames.$latency.$sync${via:+.$via}.log" &&
      cp "$work/figures" "$keep/figures.$latency.$sync${via:+.$via}"
  else
    echo "measure-sync: $name: $(cat "$work/measure.err")" >&2
    failures=$((failures + 1))
  fi
done

if [ "$capture" = 1 ]; then
  clip=$work/show.mkv
  "$kavro" --capture="$clip" --sync=screen --frame-log="$work/capture.log" >/dev/null 2>"$work/kavro.err" || {
    echo "measure-sync: the capture failed" >&2; cat "$work/kavro.err" >&2; exit 1; }
  ffmpeg -loglevel error -nostdin -i "$clip" -map 0:a:0 -f s16le -ar 44100 -ac 2 "$work/capture.raw"
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$clip")
  # Each picture is in the file once, for as long as it lasts: its time
  # comes with it.
  ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 "$clip" \
    >"$work/capture.times"
  if ffmpeg -loglevel error -nostdin -i "$clip" -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgr0 - |
    "$tool" measure --modules="$modules" --frame-log="$work/capture.log" --recording="$work/capture.raw" \
      --video=- --video-size="$size" --video-times="$work/capture.times" ${keep:+--rows="$keep/rows.capture"} >"$work/figures" 2>"$work/measure.err"; then
    report "capture:screen (file)" "$work/figures"
    cp "$work/figures" "$work/figures.capture"
    [ -n "$keep" ] && cp "$work/capture.log" "$work/figures" "$keep/"
  else
    echo "measure-sync: capture: $(cat "$work/measure.err")" >&2
    failures=$((failures + 1))
  fi
fi

[ "$check" = 1 ] || exit $((failures > 0))

# Goals, loosened for a busy machine: by default the offset is the virtual
# clock's own (+48 ms) whatever the latency; with --sync=screen it is 0; the
# rows keep close to their median.
bad=$failures
for file in "$work"/figures.*; do
  name=${file##*/figures.}
  m=$(figure "$file" median_ms) w=$(figure "$file" within33_pct)
  case "$name" in
    *.screen|capture) want=0 ;;
    *) want=48 ;;
  esac
  if ! awk -v m="$m" -v w="$w" -v want="$want" 'BEGIN { d = m - want; if (d < 0) d = -d; exit !(d <= 30 && w >= 75) }'; then
    echo "measure-sync: $name: median $m ms (want $want), $w% within 33 ms" >&2
    bad=$((bad + 1))
  fi
done
heard=$(for name in "${!median[@]}"; do case "$name" in *:heard) echo "${median[$name]}" ;; esac; done)
if [ "$(echo "$heard" | grep -c .)" -ge 2 ] &&
  ! echo "$heard" | awk 'NR==1{lo=hi=$1} {if($1<lo)lo=$1; if($1>hi)hi=$1} END{exit !(hi-lo <= 25)}'; then
  echo "measure-sync: the default medians differ by latency: $(echo $heard)" >&2
  bad=$((bad + 1))
fi
exit $((bad > 0))
