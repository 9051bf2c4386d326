#!/usr/bin/env bash
# What starting costs: wall time and shared objects loaded for --version,
# --help, a headless run's start, a recording's (to .mkv; ffmpeg started
# too) and a window run's start (under its own
# Xvfb, no audio device), beside an empty C++ program (and one that only
# links libxmp), RUNS interleaved runs of each, min / median / max. A run's
# start is the time from exec to the first byte of its start-up page (on a
# terminal), the objects those mapped at that moment. A measurement, not a test.
# Usage: bench-start.sh [--kavro=PATH] [--before=PATH] [--runs=N]
#   --before: a second program measured in the same runs (an older build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/spread.sh"
kavro="$root/${KAVRO_BUILD_DIR:-build}/kavro"
before=
runs=5
for arg in "$@"; do
  case "$arg" in
    --kavro=*) kavro=${arg#--kavro=} ;;
    --before=*) before=${arg#--before=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "bench-start: unknown argument: $arg" >&2; exit 2 ;;
  esac
done
case "$runs" in '' | *[!0-9]*) echo "bench-start: --runs takes a whole number" >&2; exit 2 ;; esac
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Empty, but a C++ program: libstdc++ loaded and started.
printf '#include <string>\nint main(int, char** argv) { return std::string(argv[0]).empty(); }\n' > "$work/empty.cpp"
c++ -O2 -o "$work/empty" "$work/empty.cpp"
printf '#include <xmp.h>\n#include <string>\nint main(int argc, char** argv) { return argc > 5 ? xmp_create_context() != 0 : std::string(argv[0]).empty(); }\n' > "$work/xmp.cpp"
c++ -O2 -o "$work/empty-xmp" "$work/xmp.cpp" $(pkg-config --cflags --libs libxmp)
display=
if command -v Xvfb > /dev/null; then
  for n in $(seq 140 160); do [ -e "/tmp/.X11-unix/X$n" ] || { display=:$n; break; }; done
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi
python3 - "$root/data" "$runs" "$display" "$work/empty" "$work/empty-xmp" "$work" "$(readlink -f "$kavro")" \
  ${before:+"$(readlink -f "$before")"} << 'PY'
import os, pty, signal, subprocess, sys, time
data, runs, display, empty, empty_xmp, work = sys.argv[1:7]
runs, programs = int(runs), sys.argv[7:]
names = ["kavro"] + (["before"] if len(programs) > 1 else [])

def objects(pid):
    seen = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(None, 5)
            if len(parts) == 6 and ".so" in os.path.basename(parts[5].strip()):
                seen.add(parts[5].strip())
    return len(seen)

def counted_exit(argv):
    """Objects a short run loaded (the dynamic linker's own count)."""
    env = dict(os.environ, LD_DEBUG="files")
    err = subprocess.run(argv, cwd=data, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    # and the dynamic linker itself, as /proc/PID/maps counts it
    return 1 + len({l.split("file=")[1].split()[0] for l in err.splitlines() if "file=" in l and "[0]" in l})

def exit_time(argv):
    t = time.perf_counter()
    subprocess.run(argv, cwd=data, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def start_time(argv, env=None):
    # Standard output a terminal, so the page's first line is not held in a buffer.
    leader, follower = pty.openpty()
    t = time.perf_counter()
    p = subprocess.Popen(argv, cwd=data, stdout=follower, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                         env=env)
    os.read(leader, 1)
    elapsed = time.perf_counter() - t
    os.close(follower)
    count = objects(p.pid)
    p.send_signal(signal.SIGKILL)
    p.wait()
    os.close(leader)
    return elapsed, count

cases = [("--version", ["--version"], False), ("--help", ["--help"], False), ("headless start", ["--headless"], True),
         ("recording start", [f"--capture={work}/clip.mkv"], True)]
if display:
    cases.append(("window start", ["--window", "--no-audio"], True))
times = {}
counts = {}
window_env = dict(os.environ, DISPLAY=display) if display else None
for _ in range(runs):
    for label, args, starts in cases:
        for name, program in zip(names, programs):
            env = window_env if "--window" in args else None
            if starts:
                t, n = start_time([program] + args, env)
                counts[(label, name)] = n
            else:
                t = exit_time([program] + args)
                counts[(label, name)] = counted_exit([program] + args)
            times.setdefault((label, name), []).append(t * 1000)
        if not starts:
            for yard, path in (("empty C++", empty), ("empty C++ + libxmp", empty_xmp)):
                times.setdefault((label, yard), []).append(exit_time([path]) * 1000)
                counts[(label, yard)] = counted_exit([path])

def spread(values, form):
    # min / median / max as the shell's spread says them (scripts/lib/spread.sh)
    numbers = "".join(f"{v}\n" for v in values)
    return subprocess.run(["bash", "-c", 'spread "$1"', "_", form], input=numbers, capture_output=True, text=True,
                          check=True).stdout.strip()
print(f"{runs} interleaved runs; wall ms min / median / max; shared objects loaded")
for label, _, starts in cases:
    print(label + ":")
    for name in names + ([] if starts else ["empty C++", "empty C++ + libxmp"]):
        v = times[(label, name)]
        print(f"  {name:20s} {spread(v, '%7.2f')} ms   {counts[(label, name)]:3d} objects")
PY
