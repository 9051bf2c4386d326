#!/usr/bin/env bash
# The headless show played many times over: every run ends with exit 0 and
# no leak report (a sanitizer build's LeakSanitizer is on), every frame log
# is the first one's, line for line, and the peak memory of the last runs
# is no larger than that of the first. Meant for the sanitizer build
# (scripts/test-sanitized.sh runs it); any build will do.
#
# Usage: scripts/soak.sh [--build=DIR] [--runs=N] [--jobs=N] [--seconds=N]
#   --runs     how many shows (default 30)
#   --jobs     how many at once (default 4)
#   --seconds  the whole soak's limit; a run still going then fails it
#              (default 1500)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/lib/spread.sh"
build=$here/build
runs=30
jobs=4
seconds=1500
for arg in "$@"; do
  case "$arg" in
    --build=*) build=${arg#--build=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    --jobs=*) jobs=${arg#--jobs=} ;;
    --seconds=*) seconds=${arg#--seconds=} ;;
    *) echo "soak: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
[ -x "$build/kavro" ] || { echo "soak: build kavro first ($build)" >&2; exit 2; }
work=$(mktemp -d /tmp/kavro-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
case "$ASAN_OPTIONS" in *detect_leaks=1*) ;; *) ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1 ;; esac

# Each run's peak resident memory comes from wait4(), run by run.
/usr/bin/python3 - "$build/kavro" "$work" "$runs" "$jobs" "$seconds" <<'EOF'
import os, subprocess, sys, time

kavro, work, runs, jobs, limit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
started = time.monotonic()
running = {}  # pid -> (run, process)
peak_kb, codes, failures = {}, {}, []
next_run = 0

def start(run):
    folder = os.path.join(work, str(run))
    os.mkdir(folder)
    with open(os.path.join(folder, 'err.txt'), 'wb') as err:
        process = subprocess.Popen([kavro, '--headless', '--frame-log=' + os.path.join(folder, 'frames.log')],
                                   cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    running[process.pid] = (run, process)

while next_run < runs or running:
    while next_run < runs and len(running) < jobs:
        start(next_run)
        next_run += 1
    if time.monotonic() - started > limit:
        for pid, (run, process) in running.items():
            process.kill()
            failures.append(f'run {run} still going after {limit:.0f} s')
        for pid in list(running):
            os.wait4(pid, 0)
        break
    pid, status, usage = os.wait4(-1, os.WNOHANG)
    if pid == 0:
        time.sleep(0.05)
        continue
    run, _ = running.pop(pid)
    codes[run] = os.waitstatus_to_exitcode(status)
    peak_kb[run] = usage.ru_maxrss

def frames(run):
    with open(os.path.join(work, str(run), 'frames.log')) as log:
        return [line for line in log if not line.startswith('#')]

first = None
for run in sorted(codes):
    err = open(os.path.join(work, str(run), 'err.txt'), errors='replace').read()
    if codes[run] != 0:
        failures.append(f'run {run}: exit {codes[run]}: {err[-2000:]}')
        continue
    if 'Sanitizer' in err or 'runtime error' in err:
        failures.append(f'run {run}: a sanitizer report: {err[-2000:]}')
    lines = frames(run)
    if first is None:
        first = lines
    elif lines != first:
        differ = next((i for i, (a, b) in enumerate(zip(first, lines)) if a != b), min(len(first), len(lines)))
        failures.append(f'run {run}: its frame log differs from the first at line {differ} '
                        f'({len(lines)} frames against {len(first)})')

def spread(values, form):
    # min / median / max as the shell's spread says them (scripts/lib/spread.sh)
    numbers = "".join(f"{v}\n" for v in values)
    return subprocess.run(["bash", "-c", 'spread "$1"', "_", form], input=numbers, capture_output=True, text=True,
                          check=True).stdout.strip()

done = sorted(peak_kb)
if done:
    peaks = sorted(peak_kb.values())
    count = min(5, len(done))
    early = sorted(peak_kb[r] for r in done[:count])[count // 2]
    late = sorted(peak_kb[r] for r in done[-count:])[count // 2]
    print(f'soak: {len(done)} runs in {time.monotonic() - started:.0f} s, {len(first or [])} frames each')
    print(f'soak: peak RSS min / median / max {spread(peaks, "%d")} KB; '
          f'first {count} runs {early} KB, last {count} {late} KB')
    # A few pages of slack: the allocator's and the kernel's own rounding.
    if late > early * 1.05 + 2048:
        failures.append(f'peak RSS grew from {early} KB (first runs) to {late} KB (last runs)')
for failure in failures:
    print('soak: FAIL: ' + failure, file=sys.stderr)
sys.exit(1 if failures or len(done) < runs else 0)
EOF
