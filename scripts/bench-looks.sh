#!/usr/bin/env bash
# Figures for the looks and the recordings, each side by side with its
# yardstick in the same run, interleaved runs, min / median / max:
#  (a) the window at 1280 x 960 (--scale=4, its own Xvfb, no audio device):
#      the share of one core of --look=crt beside --look=pixel, over a
#      stretch of SECONDS (default 20) from 10 s into the show;
#  (b) recordings (.mkv, .mp4): how many times faster than real time, and
#      their wall time beside ffmpeg alone encoding the same pictures from
#      a saved copy of what kavro sent it, with the same command line.
# --runs=N (default 3) runs of each; on a loaded machine more runs steady
# the median. A measurement, not a test.
# Usage: bench-looks.sh [--kavro=PATH] [--window-only|--capture-only] [--runs=N] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/spread.sh"
kavro="$root/${KAVRO_BUILD_DIR:-build}/kavro"
stretch=20
runs=3
parts="window capture"
for arg in "$@"; do
  case "$arg" in
    --kavro=*) kavro=${arg#--kavro=} ;;
    --window-only) parts=window ;;
    --capture-only) parts=capture ;;
    --runs=*)
      runs=${arg#--runs=}
      [[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench-looks: not a number of runs: $arg" >&2; exit 2; } ;;
    -h | --help) sed -n '2,14s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *[!0-9]* | "") echo "bench-looks: not a number of seconds: $arg" >&2; exit 2 ;;
    *) stretch=$arg ;;
  esac
done
kavro=$(readlink -f "$kavro") || true
[ -x "$kavro" ] || { echo "bench-looks: no program at $kavro (build first, or --kavro=PATH)" >&2; exit 1; }
data="$root/data"
ffmpeg=$(command -v ffmpeg) || { echo "bench-looks: ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
show=""
cleanup() {
  set +e
  [ -n "$show" ] && kill "$show" 2> /dev/null && wait "$show" 2> /dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
ticks=$(getconf CLK_TCK)
cpuTicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
cd "$data"

if [[ $parts == *window* ]]; then
  command -v Xvfb > /dev/null || { echo "bench-looks: Xvfb is not installed" >&2; exit 1; }
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "bench-looks: Xvfb did not start" >&2; exit 1; }
  display=":$(head -n 1 "$work/display")"
  # From 10 s on: the warp, past the start-up log and the countdown.
  skip=10
  window() {  # share of one core, in percent
    DISPLAY=$display "$kavro" --no-audio --scale=4 "$@" > /dev/null 2>&1 &
    show=$!
    sleep "$skip"
    local t0 a t1 b
    t0=$(cpuTicks "$show") a=$(now)
    sleep "$stretch"
    t1=$(cpuTicks "$show") b=$(now)
    kill -INT "$show" 2> /dev/null || true
    wait "$show" 2> /dev/null || true
    show=""
    awk -v t=$((t1 - t0)) -v hz="$ticks" -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", 100 * t / hz / (b - a) }'
  }
  pixel=() crt=()
  for _ in $(seq "$runs"); do
    pixel+=("$(window --look=pixel)")
    crt+=("$(window --look=crt)")
  done
  ratios=()
  for ((i = 0; i < runs; i++)); do ratios+=("$(awk -v c="${crt[$i]}" -v p="${pixel[$i]}" 'BEGIN { printf "%.2f\n", c / p }')"); done
  echo "window 1280 x 960, ${stretch} s: --look=pixel $(printf '%s\n' "${pixel[@]}" | spread) % of a core"
  echo "window 1280 x 960, ${stretch} s: --look=crt   $(printf '%s\n' "${crt[@]}" | spread) % of a core"
  echo "window 1280 x 960: crt / pixel, run by run: $(printf '%s\n' "${ratios[@]}" | spread)"
fi

if [[ $parts == *capture* ]]; then
  # A stand-in ffmpeg on PATH keeps a copy of the pictures kavro sends and
  # the command line it sends them with.
  mkdir -p "$work/bin"
  cat > "$work/bin/ffmpeg" << EOF
#!/usr/bin/env bash
for a in "\$@"; do
  if [ "\$a" = pipe:0 ] && [[ " \$* " == *" matroska -i pipe:0 "* ]]; then
    printf '%s\n' "\$@" > "$work/args"
    tee "$work/pictures.mkv" | exec "$ffmpeg" "\$@"
    exit
  fi
done
exec "$ffmpeg" "\$@"
EOF
  chmod +x "$work/bin/ffmpeg"
  show=154.5
  for container in mkv mp4; do
    kav=() alone=()
    for ((i = 0; i < runs; i++)); do
      # The same pictures and command line, recorded once with the copy
      # kept; then the recording and ffmpeg alone back to back, in turn
      # first, so a change of the machine's load falls on both alike.
      PATH="$work/bin:$PATH" "$kavro" --capture="$work/copy.$container" > /dev/null 2>&1
      mapfile -t args < "$work/args"
      args=("${args[@]/pipe:0/file:$work/pictures.mkv}")
      args[-1]="file:$work/alone.$container"
      for turn in $(if ((i % 2 == 0)); then echo kavro alone; else echo alone kavro; fi); do
        a=$(now)
        if [ "$turn" = kavro ]; then
          "$kavro" --capture="$work/show.$container" > /dev/null 2>&1 || { echo "bench-looks: the recording failed" >&2; exit 1; }
        else
          "$ffmpeg" "${args[@]}" < /dev/null
        fi
        b=$(now)
        took=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", b - a }')
        if [ "$turn" = kavro ]; then kav+=("$took"); else alone+=("$took"); fi
      done
    done
    speeds=() ratios=()
    for ((i = 0; i < runs; i++)); do
      speeds+=("$(awk -v s="$show" -v t="${kav[$i]}" 'BEGIN { printf "%.2f\n", s / t }')")
      ratios+=("$(awk -v k="${kav[$i]}" -v f="${alone[$i]}" 'BEGIN { printf "%.2f\n", k / f }')")
    done
    echo ".$container: kavro $(printf '%s\n' "${kav[@]}" | spread) s wall: $(printf '%s\n' "${speeds[@]}" | spread)x real time"
    echo ".$container: ffmpeg alone on the same pictures $(printf '%s\n' "${alone[@]}" | spread) s; kavro / ffmpeg alone $(printf '%s\n' "${ratios[@]}" | spread)"
  done
fi
