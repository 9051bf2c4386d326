#!/usr/bin/env bash
# The browser edition's figures beside the native program's, in Debian's
# headless Chromium: the headless show's speed as a multiple of real time
# (page and native, same run), the real-clock page's drawn frames per
# second and CPU use, and the site's size gzip-compressed. A measurement,
# not a test. Builds the site first (scripts/build-web.sh).
# Usage: bench-web.sh [--kavro=PATH] [SECONDS]   (real-clock stretch, default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kavro="$root/${KAVRO_BUILD_DIR:-build}/kavro"
seconds=20
for arg in "$@"; do
  case "$arg" in
    --kavro=*) kavro=${arg#--kavro=} ;;
    -h | --help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *[!0-9]* | "") echo "bench-web: not a number of seconds: $arg" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
[ -x "$kavro" ] || { echo "bench-web: no program at $kavro (build first, or --kavro=PATH)" >&2; exit 1; }
mkdir -p "$root/build-web"
flock "$root/build-web/.lock" "$root/scripts/build-web.sh" > /dev/null
exec /usr/bin/python3 - "$root" "$kavro" "$seconds" <<'PY'
import gzip, os, subprocess, sys, time
root, kavro, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, os.path.join(root, 'tests'))
from web_driver import Browser, Site
from selenium.webdriver.common.by import By
site_dir = os.path.join(root, 'build-web', 'site')
ticks = os.sysconf('SC_CLK_TCK')

def descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found

def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open(f'/proc/{p}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / ticks

# The show's length on the virtual clock: the last present of a frame log.
log = os.path.join(site_dir, '..', 'bench-native.log')
subprocess.run([kavro, '--headless', '--frame-log=' + log], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
show_ms = int(open(log).read().strip().splitlines()[-1].split()[1])
os.remove(log)
start = time.time()
subprocess.run([kavro, '--headless'], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
native = time.time() - start

site = Site(site_dir)
browser = Browser()
try:
    loads = []
    runs = []
    for _ in range(2):
        begun = time.time()
        browser.open(site.url('?headless'))
        code = browser.wait_for_exit(600)
        loads.append(time.time() - begun)
        runs.append((browser.kavro('endedAt') - browser.kavro('startedAt')) / 1000)
    page = min(runs)
    print(f'headless show ({show_ms / 1000:.1f} s of show):')
    print(f'  native   {native:6.2f} s   {show_ms / 1000 / native:6.1f} x real time')
    print(f'  browser  {page:6.2f} s   {show_ms / 1000 / page:6.1f} x real time '
          f'({page / native:.2f} x the native time; {min(loads):.2f} s with the page load)')

    browser.open(site.url('?frame-log'))
    browser.wait_for(lambda: browser.kavro('state') == 'start', 20)
    browser.driver.find_element(By.ID, 'screen').click()
    # From the first picture of the warp on: the start-up log and the
    # warning picture draw almost nothing.
    browser.wait_for(lambda: len((browser.kavro('frameLog') or '').splitlines()) >= 3, 30)
    pids = descendants(browser.driver.service.process.pid)
    cpu0, wall0 = cpu_seconds(pids), time.time()
    lines0 = len(browser.kavro('frameLog').splitlines())
    time.sleep(seconds)
    cpu1, wall1 = cpu_seconds(pids), time.time()
    lines = [l.split() for l in browser.kavro('frameLog').splitlines() if l and not l.startswith('#')]
    stretch = lines[lines0 - 1:]
    fps = (len(stretch) - 1) / ((int(stretch[-1][1]) - int(stretch[0][1])) / 1000)
    print(f'real-clock page, {seconds} s from the warp on (the pacer draws at most 30.3 a second):')
    print(f'  {fps:5.1f} frames drawn a second')
    print(f'  CPU: {100 * (cpu1 - cpu0) / (wall1 - wall0):5.1f} % of one core, all of Chromium\'s processes together')
finally:
    browser.close()
    site.close()

total = raw = 0
for name in sorted(os.listdir(site_dir)):
    with open(os.path.join(site_dir, name), 'rb') as f:
        data = f.read()
    raw += len(data)
    total += len(gzip.compress(data, 9))
print(f'site: {raw / 1e6:.2f} MB, {total / 1e6:.2f} MB gzip-compressed (aim: at most 3 MB)')
PY
