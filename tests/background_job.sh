#!/usr/bin/env bash
# A run started in the background of a shell with job control
# (`kavro --headless ... &`) leaves the terminal alone: it is not stopped
# for touching the terminal's modes, a headless run ends by itself, and a
# capture stopped with kill (the whole job, as kill %1 does) leaves no
# scratch file behind. script(1) gives the shell its terminal.
# Usage: background_job.sh <kavro> <build-dir>
set -u
kavro=$(readlink -f "$1")
source=$(readlink -f "${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}")
command -v script >/dev/null || { echo "script missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# job NAME OPTIONS...: the program as a background job; after a second and
# a half its state is kept and the job is sent SIGTERM, unless it is over.
job() {
  local name=$1; shift
  mkdir "$work/$name"
  cat > "$work/$name.sh" <<SCRIPT
set -m
cd '$work/$name'
'$kavro' --data='$source/data' $* > ../$name.out 2> ../$name.err &
pid=\$!
sleep 1.5
ps -o stat= -p \$pid > ../$name.state
kill -TERM -- -\$pid 2> /dev/null
wait \$pid
echo \$? > ../$name.rc
SCRIPT
  timeout 60 script -qec "bash '$work/$name.sh'" /dev/null > /dev/null 2>&1
}

job headless --headless --frame-log=frames.log
[ "$(cat "$work/headless.rc" 2> /dev/null)" = 0 ] ||
  fail "a headless run in the background ended with $(cat "$work/headless.rc" 2> /dev/null): $(cat "$work/headless.err")"
[ -s "$work/headless/frames.log" ] || fail "the headless run in the background wrote no frame log"

if command -v ffmpeg > /dev/null; then
  job capture --headless --capture=bg.mkv --frame-log=frames.log --snapshot=150000:late.png
  grep -q T "$work/capture.state" && fail "the capture was stopped in the background (state $(cat "$work/capture.state"))"
  [ "$(cat "$work/capture.rc" 2> /dev/null)" = 143 ] ||
    fail "the capture ended with $(cat "$work/capture.rc" 2> /dev/null), not 143 (SIGTERM): $(cat "$work/capture.err")"
  sleep 0.5  # ffmpeg, in the same job, ends on its own signal
  left=$(ls -A "$work/capture")
  [ -z "$left" ] || fail "the stopped capture left behind: $left"
fi
[ $failures -eq 0 ] || exit 1
echo "ok"
