#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs the tests there, the whole headless show included
# (not those labelled package, which build the project again unsanitized).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KAVRO_SANITIZE_DIR:-build-sanitize}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# The program under test, not only the test binaries, leaves the display
# and sound libraries' own allocations out of the leak report, and says
# nothing of that (the tests compare its standard error).
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Left out: the tests that time the program against the plain build's speed
# (a headless show over in a second and a half, the player's keys and
# lines against the real clock); they run in the plain build.
timed='^(background_job|panic_key_tmux|terminal_plain|terminal_player|WindowDisplayTest\.PauseStepAndSeekDrivenByKeys)$'
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 900 -LE package -E "$timed"
# The soak: the headless show 30 times, no leak, the same frame log each
# time, no growth of peak memory.
scripts/soak.sh --build="$dir" --runs=30 --jobs=4 --seconds=900
