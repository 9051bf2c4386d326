#!/usr/bin/env bash
# The show's speed and weight figures, each beside its yardstick measured in
# the same runs, RUNS runs of each (interleaved), printed as min / median /
# max. A measurement, not a test.
#   headless: the show's wall time against its floor (kavro-show-limit:
#     libxmp mixing the same music, each picture copied) and its limit
#     (the same, and one texel fetched per pixel per frame), and with
#     --frame-log against without;
#   window: --scale=3 under its own Xvfb, no audio device: processor time
#     (utime + stime of the whole process), peak RSS, voluntary context
#     switches a second (all threads), beside kavro-static-window (one
#     static 960 x 720 picture at 30 Hz);
#   terminal: in tmux 200 x 60, kavro's processor time and the tmux
#     server's, and kavro's wake-ups;
#   frames: the costliest drawn frame of bench_sections as a multiple of one
#     128,000-byte memcpy, over 9 interleaved repetitions;
#   dialog: the sound set-up dialog (/S) left waiting for a key, in tmux
#     and in a window under Xvfb: wake-ups a second and processor time,
#     over 10 s from 2 s after the start.
# Usage: bench-show.sh [--kavro=PATH] [--before=PATH] [--runs=N] [--seconds=S] [PART...]
#   PART: headless window terminal frames dialog (default: all but dialog).
#   S: the span measured in the window and terminal, from 12 s into the
#   show (20). --before: another build measured in the same runs of the
#   window, terminal and dialog parts, turn about, shown as "before".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/spread.sh"
kavro="$root/${KAVRO_BUILD_DIR:-build}/kavro"
runs=3
span=20
before=
parts=()
for arg in "$@"; do
  case "$arg" in
    --kavro=*) kavro=${arg#--kavro=} ;;
    --before=*) before=${arg#--before=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    --seconds=*) span=${arg#--seconds=} ;;
    -h | --help) sed -n '2,25s/^# \{0,1\}//p' "$0"; exit 0 ;;
    headless | window | terminal | frames | dialog) parts+=("$arg") ;;
    *) echo "bench-show: unknown argument: $arg" >&2; exit 2 ;;
  esac
done
[ ${#parts[@]} -gt 0 ] || parts=(headless window terminal frames)
case "$runs$span" in *[!0-9]*) echo "bench-show: --runs and --seconds take whole numbers" >&2; exit 2 ;; esac
kavro=$(readlink -f "$kavro") || true
[ -x "$kavro" ] || { echo "bench-show: no program at $kavro (build first, or --kavro=PATH)" >&2; exit 1; }
if [ -n "$before" ]; then
  before=$(readlink -f "$before") || true
  [ -x "$before" ] || { echo "bench-show: no program at $before (--before=PATH)" >&2; exit 1; }
fi
# The builds the window, terminal and dialog parts run, turn about in each run.
programs=("$kavro")
names=("kavro")
[ -z "$before" ] || { programs+=("$before"); names+=("before"); }
build=$(dirname "$kavro")
data="$root/data"
[ -f "$data/kavro.flb" ] || { echo "bench-show: no data directory at $data" >&2; exit 1; }
wants() { local p; for p in "${parts[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

work=$(mktemp -d)
pids=()
session="kavro_bench_$$"
cleanup() {
  set +e  # a killed process's status must not end the clean-up early
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  tmux kill-session -t "$session" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
ticks=$(getconf CLK_TCK)
# User plus system time of a process and all its threads, in clock ticks.
cpuTicks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
# Voluntary context switches of all its threads.
wakeUps() { cat /proc/"$1"/task/*/status 2> /dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
peakKb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
row() { printf '  %-44s %s\n' "$1" "$(printf '%s\n' "${@:3}" | spread "$2")"; }

# A process's figures over the span from SKIP seconds after its start:
# "cpu% wakeups/s peakMB" into the named file; then it is stopped.
sample() {
  local pid=$1 skip=$2 out=$3 t0 c0 v0 t1 c1 v1 peak
  sleep "$skip"
  t0=$(now) c0=$(cpuTicks "$pid") v0=$(wakeUps "$pid")
  sleep "$span"
  t1=$(now) c1=$(cpuTicks "$pid") v1=$(wakeUps "$pid") peak=$(peakKb "$pid")
  awk -v c=$((c1 - c0)) -v hz="$ticks" -v a="$t0" -v b="$t1" -v v=$((v1 - v0)) -v p="$peak" \
    'BEGIN { printf "%.2f %.0f %.1f\n", 100 * c / hz / (b - a), v / (b - a), p / 1024 }' > "$out"
}

if wants headless; then
  limit="$build/kavro-show-limit"
  [ -x "$limit" ] || { echo "bench-show: no $limit (configure with -DKAVRO_BENCH=ON)" >&2; exit 1; }
  # "wall cpu" seconds of one run: elapsed, and user plus system time (the
  # shell's times for its children: this run alone in its subshell).
  timed() {
    local a b
    a=$(now)
    (cd "$data" && { "$@" > /dev/null 2>&1 || exit 1; } && times > "$work/times") ||
      { echo "bench-show: $1 failed" >&2; exit 1; }
    b=$(now)
    tail -n 1 "$work/times" | awk -v a="$a" -v b="$b" '{
      cpu = 0
      for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/); cpu += t[1] * 60 + t[2] }
      printf "%.4f %.4f\n", b - a, cpu }'
  }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
  declare -A wall
  toLimit=() toFloor=() logRatio=() cpuToLimit=() cpuLogRatio=()
  for _ in $(seq "$runs"); do
    read -r fw fc < <(timed "$limit" "$data")
    read -r lw lc < <(timed "$limit" "$data" --texels)
    read -r pw pc < <(timed "$kavro" --headless)
    read -r gw gc < <(timed "$kavro" --headless --frame-log="$work/headless.log")
    wall[floor]+=" $fw" wall[limit]+=" $lw" wall[plain]+=" $pw" wall[logged]+=" $gw"
    toLimit+=("$(ratio "$pw" "$lw")") toFloor+=("$(ratio "$pw" "$fw")") logRatio+=("$(ratio "$gw" "$pw")")
    cpuToLimit+=("$(ratio "$pc" "$lc")") cpuLogRatio+=("$(ratio "$gc" "$pc")")
  done
  showMs=$(awk 'NF && $1 !~ /^#/ { ms = $2 } END { print ms + 0 }' "$work/headless.log")
  echo "headless ($runs runs, min / median / max; $(awk -v ms="$showMs" 'BEGIN { printf "%.1f", ms / 1000 }') s of show):"
  row "show, s" "%.3f" ${wall[plain]}
  row "show with --frame-log, s" "%.3f" ${wall[logged]}
  row "floor (mix + copy), s" "%.3f" ${wall[floor]}
  row "limit (mix + one texel a pixel + copy), s" "%.3f" ${wall[limit]}
  row "show / limit" "%.2fx" "${toLimit[@]}"
  row "show / floor" "%.2fx" "${toFloor[@]}"
  row "with --frame-log / without" "%.2fx" "${logRatio[@]}"
  row "processor time: show / limit" "%.2fx" "${cpuToLimit[@]}"
  row "processor time: with --frame-log / without" "%.2fx" "${cpuLogRatio[@]}"
  row "real time" "%.0fx" $(printf '%s\n' ${wall[plain]} | awk -v ms="$showMs" '{ print ms / 1000 / $1 }')
fi

# An Xvfb of its own, its display into the variable "display".
startXvfb() {
  command -v Xvfb > /dev/null || { echo "bench-show: Xvfb is not installed" >&2; exit 1; }
  [ -z "${display:-}" ] || return 0
  # Xvfb picks a free display number.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "bench-show: Xvfb did not start" >&2; exit 1; }
  display=":$(head -n 1 "$work/display")"
}

# A program in tmux 200 x 60 with these arguments: its shell's pid into
# "show" (the shell execs it), the tmux server's into "tmuxServer".
startInTmux() {
  cat > "$work/run.sh" << SCRIPT
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
echo \$\$ > '$work/shell'
exec $*
SCRIPT
  rm -f "$work/shell"
  tmux -L "$session" new-session -d -s "$session" -x 200 -y 60 "bash '$work/run.sh'"
  for _ in $(seq 50); do [ -s "$work/shell" ] && break; sleep 0.1; done
  show=$(cat "$work/shell")
  tmuxServer=$(tmux -L "$session" display-message -p '#{pid}')
}

if wants window; then
  startXvfb
  yardstick="$build/kavro-static-window"
  [ -x "$yardstick" ] || { echo "bench-show: no $yardstick (configure with -DKAVRO_BENCH=ON)" >&2; exit 1; }
  declare -A cpu wake peak
  ycpu=() ywake=() ypeak=()
  for n in $(seq "$runs"); do
    for i in "${!programs[@]}"; do
      (cd "$data" && DISPLAY=$display exec "${programs[$i]}" --no-audio --scale=3 > /dev/null 2>&1) &
      show=$!
      DISPLAY=$display "$yardstick" $((span + 14)) > /dev/null 2>&1 &
      stick=$!
      sample "$show" 12 "$work/show.$n" &
      a=$!
      sample "$stick" 12 "$work/stick.$n" &
      b=$!
      wait "$a" "$b"
      kill -INT "$show" 2> /dev/null; wait "$show" 2> /dev/null || true
      kill "$stick" 2> /dev/null; wait "$stick" 2> /dev/null || true
      read -r c w p < "$work/show.$n"
      cpu[$i]+=" $c" wake[$i]+=" $w" peak[$i]+=" $p"
      read -r c w p < "$work/stick.$n"
      ycpu+=("$c") ywake+=("$w") ypeak+=("$p")
    done
  done
  echo "window --scale=3 under Xvfb ($runs runs of ${span} s, the yardstick beside each):"
  for i in "${!programs[@]}"; do row "${names[$i]}, % of a core" "%.2f" ${cpu[$i]}; done
  row "yardstick, % of a core" "%.2f" "${ycpu[@]}"
  for i in "${!programs[@]}"; do row "${names[$i]}, wake-ups a second" "%.0f" ${wake[$i]}; done
  row "yardstick, wake-ups a second" "%.0f" "${ywake[@]}"
  for i in "${!programs[@]}"; do row "${names[$i]}, peak RSS MB" "%.1f" ${peak[$i]}; done
  row "yardstick, peak RSS MB" "%.1f" "${ypeak[@]}"
  unset cpu wake peak
fi

if wants terminal; then
  command -v tmux > /dev/null || { echo "bench-show: tmux is not installed" >&2; exit 1; }
  declare -A cpu wake server
  for n in $(seq "$runs"); do
    for i in "${!programs[@]}"; do
      startInTmux "'${programs[$i]}'" --terminal --no-audio
      sample "$show" 12 "$work/term.$n" &
      a=$!
      sample "$tmuxServer" 12 "$work/server.$n" &
      b=$!
      wait "$a" "$b"
      tmux -L "$session" kill-server 2> /dev/null || true
      read -r c w _ < "$work/term.$n"
      cpu[$i]+=" $c" wake[$i]+=" $w"
      read -r c _ _ < "$work/server.$n"
      server[$i]+=" $c"
      sleep 1
    done
  done
  echo "terminal in tmux 200 x 60 ($runs runs of ${span} s):"
  for i in "${!programs[@]}"; do row "${names[$i]}, % of a core" "%.2f" ${cpu[$i]}; done
  for i in "${!programs[@]}"; do row "tmux server beside ${names[$i]}, % of a core" "%.2f" ${server[$i]}; done
  for i in "${!programs[@]}"; do row "${names[$i]}, wake-ups a second" "%.0f" ${wake[$i]}; done
  unset cpu wake server
fi

if wants dialog; then
  command -v tmux > /dev/null || { echo "bench-show: tmux is not installed" >&2; exit 1; }
  startXvfb
  declare -A tcpu twake wcpu wwake
  showSpan=$span
  span=10
  for n in $(seq "$runs"); do
    for i in "${!programs[@]}"; do
      startInTmux "'${programs[$i]}'" --terminal /S
      sample "$show" 2 "$work/dialog.$n"
      tmux -L "$session" kill-server 2> /dev/null || true
      read -r c w _ < "$work/dialog.$n"
      tcpu[$i]+=" $c" twake[$i]+=" $w"
      (cd "$data" && DISPLAY=$display exec "${programs[$i]}" /S > /dev/null 2>&1 < /dev/null) &
      show=$!
      sample "$show" 2 "$work/dialog.$n"
      # Esc would only keep the defaults and start the show.
      kill "$show" 2> /dev/null; wait "$show" 2> /dev/null || true
      read -r c w _ < "$work/dialog.$n"
      wcpu[$i]+=" $c" wwake[$i]+=" $w"
    done
  done
  span=$showSpan
  echo "sound set-up dialog left waiting ($runs runs of 10 s):"
  for i in "${!programs[@]}"; do row "${names[$i]} in tmux, wake-ups a second" "%.0f" ${twake[$i]}; done
  for i in "${!programs[@]}"; do row "${names[$i]} in tmux, % of a core" "%.2f" ${tcpu[$i]}; done
  for i in "${!programs[@]}"; do row "${names[$i]} in a window, wake-ups a second" "%.0f" ${wwake[$i]}; done
  for i in "${!programs[@]}"; do row "${names[$i]} in a window, % of a core" "%.2f" ${wcpu[$i]}; done
fi

if wants frames; then
  bench="$build/bench_sections"
  [ -x "$bench" ] || { echo "bench-show: no $bench (configure with -DKAVRO_BENCH=ON)" >&2; exit 1; }
  "$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_format=json --benchmark_out="$work/frames.json" > /dev/null 2>&1
  # In each repetition: the costliest frame over that repetition's copy.
  python3 - "$work/frames.json" > "$work/frames" << 'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))['benchmarks'] if b.get('run_type') == 'iteration']
by = {}
for b in runs:
    by.setdefault(b.get('repetition_index', 0), {})[b['run_name']] = b['real_time']
for rep, times in sorted(by.items()):
    copy = times.pop('BM_CopyPicture')
    name = max(times, key=times.get)
    print(times[name] / copy, times[name] / 1000, copy / 1000, name)
PY
  echo "frames (bench_sections, 9 interleaved repetitions):"
  row "costliest frame / one 128,000-byte memcpy" "%.1fx" $(awk '{ print $1 }' "$work/frames")
  row "costliest frame, us" "%.1f" $(awk '{ print $2 }' "$work/frames")
  row "memcpy, us" "%.2f" $(awk '{ print $3 }' "$work/frames")
  echo "  costliest: $(awk '{ print $4 }' "$work/frames" | sort | uniq -c | sort -rn | awk '{ printf "%s%s x%d", s, $2, $1; s = ", " }')"
fi
