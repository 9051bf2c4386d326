#!/usr/bin/env bash
# The browser edition's figures, in Debian's Chromium. A measurement, not a
# test. Builds the site first (scripts/build-web.sh).
#  - the headless show's speed as a multiple of real time, page and native;
#  - real-clock play from the warp on, RUNS times, headless and (with Xvfb)
#    in a window: CPU of all of Chromium's processes beside a floor page that
#    only puts a static 320x240 picture at 30 Hz (same run), the page's
#    wake-ups a second, and the share of pictures held exactly two refreshes;
#  - click to the show's first picture at 9 Mbit/s and 40 ms (Chromium's
#    network emulation), once the start screen has loaded the data;
#  - the bytes a first visit moves from a server that compresses nothing,
#    beside the site's size with each file put through gzip -9.
#  - 20 seeks from the bar, spread over the show: request to the first new picture.
# The play figures also split the CPU by Chromium's threads (medians): the
# display compositor, the page's main thread, its compositor, the sound.
# Usage: bench-web.sh [--kavro=PATH] [--runs=N] [--no-xvfb] [--play-only]
#                     [--options=PAGE_OPTIONS] [SECONDS]
#        (SECONDS of play measured, default 30; RUNS default 3; --play-only:
#        the real-clock play figures alone; --options: page options for the
#        show's page, e.g. look=pixel or no-audio, joined with &)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kavro="$root/${KAVRO_BUILD_DIR:-build}/kavro"
seconds=30
runs=3
xvfb=1
playOnly=0
pageOptions=
for arg in "$@"; do
  case "$arg" in
    --kavro=*) kavro=${arg#--kavro=} ;;
    --runs=*) runs=${arg#--runs=} ;;
    --no-xvfb) xvfb=0 ;;
    --play-only) playOnly=1 ;;
    --options=*) pageOptions=${arg#--options=} ;;
    -h | --help) sed -n '2,21s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *[!0-9]* | "") echo "bench-web: not a number of seconds: $arg" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
case "$runs" in ''|*[!0-9]*|0) echo "bench-web: --runs wants a positive number, not '$runs'" >&2; exit 2 ;; esac
[ -x "$kavro" ] || { echo "bench-web: no program at $kavro (build first, or --kavro=PATH)" >&2; exit 1; }
command -v Xvfb >/dev/null || xvfb=0
mkdir -p "$root/build-web"
flock "$root/build-web/.lock" "$root/scripts/build-web.sh" > /dev/null
exec /usr/bin/python3 - "$root" "$kavro" "$seconds" "$runs" "$xvfb" "$playOnly" "$pageOptions" <<'PY'
import gzip, os, statistics, subprocess, sys, tempfile, time
root, kavro, seconds, runs, xvfb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1'
play_only, page_options = sys.argv[6] == '1', sys.argv[7].lstrip('?&')
sys.path.insert(0, os.path.join(root, 'tests'))
from web_driver import Browser, Site
site_dir = os.path.join(root, 'build-web', 'site')
ticks = os.sysconf('SC_CLK_TCK')

FLOOR_PAGE = '''<!doctype html><meta charset="utf-8"><body style="margin:0;background:#000">
<canvas id="c" width="320" height="240" style="display:block;margin:auto;width:min(100vw,133.33vh);
height:min(75vw,100vh);image-rendering:pixelated"></canvas><script>
const c = document.getElementById('c').getContext('2d');
const picture = c.createImageData(320, 240);
for (let i = 0; i < picture.data.length; i += 4) {
  picture.data[i] = (i >> 2) % 320; picture.data[i + 1] = (i >> 2) / 320; picture.data[i + 2] = 128; picture.data[i + 3] = 255;
}
window.kavro = { wakeups: 0 };
setInterval(() => { ++kavro.wakeups; c.putImageData(picture, 0, 0); }, 1000 / 30);
</script>'''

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
    """utime + stime of every thread of pids, by (pid, thread): (group, seconds)."""
    found = {}
    for p in pids:
        try:
            with open(f'/proc/{p}/cmdline') as f:
                kind = next((a[7:] for a in f.read().replace('\0', ' ').split() if a.startswith('--type=')), 'browser')
            for t in os.listdir(f'/proc/{p}/task'):
                with open(f'/proc/{p}/task/{t}/stat') as f:
                    raw = f.read()
                name = raw[raw.index('(') + 1:raw.rindex(')')]
                fields = raw.rsplit(')', 1)[1].split()
                found[(p, t)] = (thread_group(kind, name), (int(fields[11]) + int(fields[12])) / ticks)
        except (OSError, ValueError):
            pass
    return found

def thread_group(kind, name):
    if 'Audio' in name:
        return 'sound'
    if kind == 'gpu-process' and name.startswith('VizCompositor'):
        return 'display compositor'
    if kind == 'renderer' and name == 'Compositor':
        return 'page compositor'
    if kind == 'renderer' and (name.startswith('chromium') or name.startswith('CrRendererMain')):
        return 'page main thread'
    return 'other'

def span(browser, seconds):
    """CPU share of one core (all of Chromium), its split by thread groups,
    and the page's wake-ups a second over seconds."""
    before, wake0, wall0 = cpu_seconds(descendants(browser.driver.service.process.pid)), browser.kavro('wakeups'), time.time()
    time.sleep(seconds)
    after, wake1, wall1 = cpu_seconds(descendants(browser.driver.service.process.pid)), browser.kavro('wakeups'), time.time()
    groups = {}
    for key, (group, used) in after.items():
        groups[group] = groups.get(group, 0) + 100 * (used - before.get(key, (group, 0))[1]) / (wall1 - wall0)
    return sum(groups.values()), (wake1 - wake0) / (wall1 - wall0), groups

def split(runs_of_groups):
    names = ['display compositor', 'page main thread', 'page compositor', 'sound', 'other']
    return ', '.join(f'{n} {statistics.median([g.get(n, 0) for g in runs_of_groups]):.1f}' for n in names)

def spread(values, unit=''):
    return f'{min(values):.1f}/{statistics.median(values):.1f}/{max(values):.1f}{unit}'

# ---- The headless show's speed.
log = os.path.join(tempfile.mkdtemp(), 'native.log')
subprocess.run([kavro, '--headless', '--frame-log=' + log], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
show_ms = int(open(log).read().strip().splitlines()[-1].split()[1])
begun = time.time()
subprocess.run([kavro, '--headless'], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
native = time.time() - begun

site = Site(site_dir)
floor_dir = tempfile.mkdtemp()
with open(os.path.join(floor_dir, 'index.html'), 'w') as f:
    f.write(FLOOR_PAGE)
floor = Site(floor_dir)

def headless_speed():
    browser = Browser()
    try:
        times = []
        for _ in range(2):
            browser.open(site.url('?headless'))
            browser.wait_for_exit(600)
            times.append((browser.kavro('endedAt') - browser.kavro('startedAt')) / 1000)
        page = min(times)
        print(f'headless show ({show_ms / 1000:.1f} s of show):')
        print(f'  native   {native:6.2f} s   {show_ms / 1000 / native:6.1f} x real time')
        print(f'  browser  {page:6.2f} s   {show_ms / 1000 / page:6.1f} x real time ({page / native:.2f} x the native time)')
    finally:
        browser.close()

def play(where, headless):
    """RUNS pairs of floor page and show, from the warp on."""
    show_cpu, floor_cpu, show_wake, floor_wake, held_two, rates, asked_two = [], [], [], [], [], [], []
    show_split, floor_split = [], []
    browser = Browser(headless=headless)
    try:
        for _ in range(runs):
            browser.open(floor.url())
            time.sleep(2)
            cpu, wake, groups = span(browser, seconds)
            floor_split.append(groups)
            floor_cpu.append(cpu)
            floor_wake.append(wake)

            browser.open(site.url('?frame-log' + ('&' + page_options if page_options else '')))
            browser.wait_for(lambda: browser.kavro('loaded'), 60)
            time.sleep(1)
            browser.click('start')
            # From the first picture of the warp on: the start-up log and the
            # warning picture draw almost nothing.
            browser.wait_for(lambda: len((browser.kavro('frameLog') or '').splitlines()) >= 3, 60)
            first = len(browser.kavro('pictureTimes'))
            logged = len(browser.kavro('frameLog').splitlines())
            cpu, wake, groups = span(browser, seconds)
            show_split.append(groups)
            show_cpu.append(cpu)
            show_wake.append(wake)
            times = browser.kavro('pictureTimes')[first:]
            refresh = 1000 / (browser.kavro('refreshHz') or 60)
            holds = [round((b - a) / refresh) for a, b in zip(times, times[1:])]
            held_two.append(100 * sum(1 for h in holds if h == 2) / max(1, len(holds)))
            rates.append(browser.kavro('refreshHz') or 0)
            # What the show itself asked for: its presents' gaps on its clock.
            lines = [l.split() for l in browser.kavro('frameLog').splitlines()[logged:] if l and not l.startswith('#')]
            gaps = [round((int(b[1]) - int(a[1])) / refresh) for a, b in zip(lines, lines[1:])]
            asked_two.append(100 * sum(1 for g in gaps if g == 2) / max(1, len(gaps)))
            others = {h: holds.count(h) for h in sorted(set(holds)) if h != 2}
            print(f'  {where} run: {len(holds)} pictures, held 2 refreshes: {held_two[-1]:.1f} %, others {others}', flush=True)
    finally:
        browser.close()
    ratio = [s / f for s, f in zip(show_cpu, floor_cpu)]
    print(f'real-clock play, {where}, {seconds} s from the warp on, {runs} runs (min/median/max),'
          f' display {statistics.median(rates):.2f} Hz' + (f', page options {page_options}:' if page_options else ':'))
    print(f'  CPU of all of Chromium: show {spread(show_cpu, " %")}, floor page {spread(floor_cpu, " %")},'
          f' show / floor {spread(ratio, " x")}')
    print(f'  split (% of a core, medians): show: {split(show_split)}')
    print(f'                                floor page: {split(floor_split)}')
    print(f'  page wake-ups a second: show {spread(show_wake)}, floor page {spread(floor_wake)}')
    print(f'  pictures held exactly two refreshes: {spread(held_two, " %")}'
          f" (the show's own presents two refreshes apart: {spread(asked_two, ' %')})")

def network():
    browser = Browser()
    try:
        clicks, loads = [], []
        for _ in range(runs):
            browser.driver.execute_cdp_cmd('Network.enable', {})
            browser.driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})
            browser.driver.execute_cdp_cmd('Network.emulateNetworkConditions', {
                'offline': False, 'latency': 40, 'downloadThroughput': 9e6 / 8, 'uploadThroughput': 9e6 / 8})
            begun = time.time()
            browser.open(site.url('?frame-log'))
            browser.wait_for(lambda: browser.kavro('loaded'), 120, 0.02)
            loads.append(time.time() - begun)
            browser.click('start')
            browser.wait_for(lambda: browser.kavro('firstPictureAt') is not None, 30, 0.02)
            clicks.append((browser.kavro('firstPictureAt') - browser.kavro('requestedAt')) / 1000)
        print(f'at 9 Mbit/s and 40 ms, {runs} runs (min/median/max):')
        print(f'  page open to data loaded: {spread(loads, " s")}')
        print(f'  click to the show\'s first picture: {spread(clicks, " s")}')
    finally:
        browser.close()

def seeks():
    """20 seeks from the bar, spread over the show: request to the first new picture."""
    browser = Browser()
    try:
        browser.open(site.url())
        browser.wait_for(lambda: browser.kavro('loaded'), 60)
        browser.click('start')
        browser.wait_for(lambda: (browser.kavro('player') or {}).get('inShow'), 60)
        times = []
        for i in range(20):
            target = 2000 + i * 7500 + (i * 3100) % 4000
            pictures = len(browser.kavro('pictureTimes'))
            begun = time.time()
            browser.driver.execute_script(
                "const seek = document.getElementById('seek'); seek.value = String(arguments[0] / 1000);"
                "seek.dispatchEvent(new Event('change'));", target)
            browser.wait_for(lambda: abs((browser.kavro('player') or {}).get('showMs', 0) - target) < 400 and
                             len(browser.kavro('pictureTimes')) > pictures, 30, 0.01)
            times.append(time.time() - begun)
        print(f'20 seeks from the bar, spread over the show: request to the first new picture '
              f'{spread(times, " s")} (min/median/max)')
    finally:
        browser.close()

def first_visit_bytes():
    browser = Browser()
    try:
        browser.open(site.url())
        browser.wait_for(lambda: browser.kavro('loaded'), 60)
        time.sleep(1)
        moved = browser.driver.execute_script(
            "return performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))"
            ".reduce((sum, e) => sum + e.transferSize, 0)")
    finally:
        browser.close()
    packed = 0
    for name in sorted(os.listdir(site_dir)):
        if name.endswith('.gz'):
            continue
        with open(os.path.join(site_dir, name), 'rb') as f:
            packed += len(gzip.compress(f.read(), 9))
    print(f'first visit, a server that compresses nothing: {moved / 1e6:.2f} MB moved; the site through gzip -9, '
          f'file by file: {packed / 1e6:.2f} MB ({moved / packed:.2f} x)')

try:
    if not play_only:
        headless_speed()
    play('headless Chromium', True)
    if xvfb:
        display = ':%d' % (90 + os.getpid() % 9)
        server = subprocess.Popen(['Xvfb', display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.environ['DISPLAY'] = display
        time.sleep(1)
        try:
            play('Chromium under Xvfb', False)
        finally:
            server.terminate()
            server.wait(10)
    if not play_only:
        network()
        seeks()
        first_visit_bytes()
finally:
    site.close()
    floor.close()
PY
