#!/usr/bin/env bash
# A build with only the null back-ends (no window, no terminal pictures, no
# recorder, no sound server) links and plays the headless show, frame for frame the same as
# the full build.
set -euo pipefail
kavro=$1
top=${KAVRO_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKAVRO_TESTS=OFF -DKAVRO_BENCH=OFF \
  -DKAVRO_HOST_SDL=OFF -DKAVRO_HOST_TERMINAL=OFF -DKAVRO_HOST_CAPTURE=OFF -DKAVRO_HOST_PULSE=OFF > "$work/configure.log"
cmake --build "$work/build" --target kavro -j"$(nproc)" > "$work/build.log" || { tail -n 30 "$work/build.log"; exit 1; }
if ldd "$work/build/kavro" | grep -qiE 'libSDL2|libchafa|libpulse'; then
  echo "FAIL: the null build links a host library"; ldd "$work/build/kavro"; exit 1
fi
(cd "$top/data" && "$work/build/kavro" --headless --frame-log="$work/null.log" > /dev/null)
(cd "$top/data" && "$kavro" --headless --frame-log="$work/full.log" > /dev/null)
cmp "$work/null.log" "$work/full.log"
# A back-end the build lacks is refused in words, not with a crash.
out=$(cd "$top/data" && timeout 10 "$work/build/kavro" --window 2>&1 < /dev/null) || true
grep -q "this build of kavro has no window" <<< "$out" || { echo "FAIL: --window in the null build said: $out"; exit 1; }
echo "null build: $(wc -l < "$work/null.log") frames, the same as the full build"
