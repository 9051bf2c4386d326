#!/usr/bin/env bash
# The show's speed figures: how many times faster than real time the
# headless show runs (without and with the frame log, beside the floor of
# mixing its music and copying its pictures), and how much of one core the
# real-clock show takes in a window (its own Xvfb, no audio device) at the
# default scale and at --scale=1. A measurement, not a test.
# Usage: bench-show.sh [--kavro=PATH] [SECONDS]
#   SECONDS: measure a stretch of that many seconds from the middle of the
#   show instead of the whole show.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kavro="$root/${KAVRO_BUILD_DIR:-build}/kavro"
stretch=""
for arg in "$@"; do
  case "$arg" in
    --kavro=*) kavro=${arg#--kavro=} ;;
    -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *[!0-9]* | "") echo "bench-show: not a number of seconds: $arg" >&2; exit 2 ;;
    *) stretch=$arg ;;
  esac
done
kavro=$(readlink -f "$kavro") || true
[ -x "$kavro" ] || { echo "bench-show: no program at $kavro (build first, or --kavro=PATH)" >&2; exit 1; }
data="$root/data"
[ -f "$data/kavro.flb" ] || { echo "bench-show: no data directory at $data" >&2; exit 1; }
command -v Xvfb > /dev/null || { echo "bench-show: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
show=""
cleanup() {
  set +e  # a killed process's status must not end the clean-up early
  [ -n "$show" ] && kill "$show" 2> /dev/null && wait "$show" 2> /dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
ticks=$(getconf CLK_TCK)
# User plus system time of a process and all its threads, in clock ticks.
cpuTicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# (a) The headless show against the clock, without and with the frame log,
# beside its floor measured in the same run: kavro-show-limit mixes the
# same music with libxmp and copies as many pictures, nothing else. The
# shortest of three runs of each counts.
limit="$(dirname "$kavro")/kavro-show-limit"
[ -x "$limit" ] || { echo "bench-show: no $limit (build the benchmarks)" >&2; exit 1; }
cd "$data"
timed() {
  local a b
  a=$(now)
  "$@" > /dev/null 2>&1 || { echo "bench-show: $1 failed" >&2; exit 1; }
  b=$(now)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", b - a }'
}
shortest() { sort -g | head -n 1; }
plain=() logged=() floor=()
for _ in 1 2 3; do
  plain+=("$(timed "$kavro" --headless)")
  logged+=("$(timed "$kavro" --headless --frame-log="$work/headless.log")")
  floor+=("$(timed "$limit" "$data")")
done
plain=$(printf '%s\n' "${plain[@]}" | shortest)
logged=$(printf '%s\n' "${logged[@]}" | shortest)
floor=$(printf '%s\n' "${floor[@]}" | shortest)
showMs=$(awk 'NF && $1 !~ /^#/ { ms = $2 } END { print ms + 0 }' "$work/headless.log")
awk -v ms="$showMs" -v p="$plain" -v l="$logged" -v f="$floor" 'BEGIN {
  printf "headless: %.1f s of show in %.3f s: %.0fx real time, %.2fx the limit\n", ms / 1000, p, ms / 1000 / p, p / f
  printf "headless with --frame-log: %.3f s: %.2fx without it\n", l, l / p
  printf "limit (libxmp mixing the music, the pictures copied): %.3f s\n", f }'

# (b) The real-clock show in a window. Xvfb picks a free display number.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "bench-show: Xvfb did not start" >&2; exit 1; }
display=":$(head -n 1 "$work/display")"

# The stretch starts halfway into the show, less half its length.
skip=0
if [ -n "$stretch" ]; then
  skip=$(awk -v ms="$showMs" -v s="$stretch" 'BEGIN { k = ms / 2000 - s / 2; print (k > 0 ? k : 0) }')
fi

measure() {
  local label=$1
  shift
  DISPLAY=$display "$kavro" --no-audio "$@" > /dev/null 2>&1 &
  show=$!
  local startTicks startTime endTicks endTime
  if [ -n "$stretch" ]; then
    sleep "$skip"
    startTicks=$(cpuTicks "$show") startTime=$(now)
    sleep "$stretch"
    endTicks=$(cpuTicks "$show") endTime=$(now)
    kill -INT "$show" 2> /dev/null || true
    wait "$show" 2> /dev/null || true
  else
    startTicks=0 startTime=$(now)
    # The last sample before the process goes: its own time is still there.
    endTicks=0
    while kill -0 "$show" 2> /dev/null; do
      endTicks=$(cpuTicks "$show" 2> /dev/null || echo "$endTicks")
      endTime=$(now)
      sleep 0.2
    done
    wait "$show" 2> /dev/null || true
  fi
  show=""
  awk -v l="$label" -v t=$((endTicks - startTicks)) -v hz="$ticks" -v a="$startTime" -v b="$endTime" 'BEGIN {
    printf "window %s: %.1f%% of one core over %.1f s\n", l, 100 * t / hz / (b - a), b - a }'
}
measure "default scale" 
measure "--scale=1" --scale=1
