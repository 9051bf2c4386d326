"""The browser edition in a real Chromium: the headless frame log equals the
native one byte for byte (no switches and /VS); a real-clock run shows the
start-up log, the warning picture and the warp, paced at 33 ms, and Esc ends
it with the panic message; with Chromium's own autoplay policy only a key or
click that lets sound start starts the show; the data load behind the start
screen and a missing or damaged file is named on the page; bad page options
stop the page with one line; serve-web.sh takes only real ports; the
player's keys (pause, step, the overlay), the sound stopped by a pause or a
seek, and the closing screen held.

Usage: web_edition.py SITE_DIR NATIVE_PROGRAM WORK_DIR"""
import base64
import ctypes
import os
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_driver import Browser, Site  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

PANIC = 'User panic!!!!!! - Brought to you by Brenn Vaskor'

# The 320x200 picture inside the canvas as RGB565 bytes, little-endian,
# which canvas_hash() hashes as the frame log does (XXH3-64, libxxhash).
CANVAS_PICTURE = '''
const canvas = window.kavro.picture;
if (canvas.width !== 320 || canvas.height < 200) return [canvas.width, canvas.height, null];
const top = (canvas.height - 200) >> 1;
const data = canvas.getContext('2d').getImageData(0, top, 320, 200).data;
let bytes = '';
for (let i = 0; i < data.length; i += 4) {
  const pixel = ((data[i] >> 3) << 11) | ((data[i + 1] >> 2) << 5) | (data[i + 2] >> 3);
  bytes += String.fromCharCode(pixel & 255, pixel >> 8);
}
return [canvas.width, canvas.height, btoa(bytes)];
'''

_xxhash = ctypes.CDLL('libxxhash.so.0')
_xxhash.XXH3_64bits.restype = ctypes.c_uint64
_xxhash.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def canvas_hash(driver):
    width, height, picture = driver.execute_script(CANVAS_PICTURE)
    if picture is None:
        return [width, height, None]
    data = base64.b64decode(picture)
    return [width, height, '%016x' % _xxhash.XXH3_64bits(data, len(data))]


failures = []


def check(ok, what):
    print(('ok   ' if ok else 'FAIL ') + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def frame_lines(log):
    return [line.split() for line in (log or '').splitlines() if line and not line.startswith('#')]


def native_log(program, work, name, switches):
    path = os.path.join(work, name)
    subprocess.run([program, '--headless', '--frame-log=' + path] + switches, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    with open(path) as f:
        return f.read()


def headless_matches_native(browser, site, program, work):
    for switches in ([], ['/VS']):
        query = '?headless&frame-log' + ('&switches=' + '+'.join(switches) if switches else '')
        expected = native_log(program, work, 'native' + ''.join(s.strip('/') for s in switches) + '.log', switches)
        browser.open(site.url(query))
        code = browser.wait_for_exit(240)
        log = browser.kavro('frameLog') or ''
        with open(os.path.join(work, 'web' + ''.join(s.strip('/') for s in switches) + '.log'), 'w') as f:
            f.write(log)
        check(code == 0, f'headless {query}: exit code 0 (got {code})')
        check(log == expected, f'headless {query}: frame log equals the native one '
              f'({len(frame_lines(log))} lines against {len(frame_lines(expected))})')


def start_points(browser, site, program, work):
    """?start= / ?t= / #t= and ?stop= open the show at a moment: every line
    of the frame log equals the native run's with the same --start/--stop;
    a moment outside the show is refused with one line."""
    for query, args in (('?headless&frame-log&start=1:00', ['--start=1:00']),
                        ('?headless&frame-log&t=83.4&stop=90', ['--start=83.4', '--stop=90']),
                        ('?headless&frame-log&start=2/6.0', ['--start=2/6.0']),
                        ('?headless&frame-log#t=20', ['--start=20'])):
        expected = native_log(program, work, 'native-start.log', args)
        browser.open(site.url(query))
        code = browser.wait_for_exit(240)
        log = browser.kavro('frameLog') or ''
        check(code == 0 and log == expected and log, f'{query}: the frame log equals --headless {" ".join(args)} '
              f'({len(frame_lines(log))} lines against {len(frame_lines(expected))}, exit {code})')
    browser.open(site.url('?headless&start=9:00'))
    code = browser.wait_for_exit(60)
    message = browser.message() or ''
    check(code == 2 and 'after the end of the show' in message, f'?start=9:00: refused, exit 2 (got {code}: "{message}")')


def player(browser, site):
    """Space pauses the show (the frame log stops) and resumes it; the seek
    bar moves the show, with its one comment line in the frame log."""
    driver = browser.driver
    browser.open(site.url('?frame-log'))
    browser.wait_for(lambda: browser.kavro('loaded'), 30)
    browser.click('start')
    browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 40, 40)
    # Keys the show does not use stay the browser's; its own it takes.
    taken = driver.execute_script('''
        return arguments[0].map(([code, key, ctrlKey]) => {
          const event = new KeyboardEvent('keydown', {code, key, ctrlKey, bubbles: true, cancelable: true});
          document.getElementById('screen').dispatchEvent(event);
          document.getElementById('screen').dispatchEvent(new KeyboardEvent('keyup', {code, key, ctrlKey, bubbles: true}));
          return [code + (ctrlKey ? '+ctrl' : ''), event.defaultPrevented];
        });''', [['F5', 'F5', False], ['F12', 'F12', False], ['Tab', 'Tab', False], ['KeyR', 'r', True],
                 ['KeyQ', 'q', False], ['ArrowDown', 'ArrowDown', False]])
    check(taken == [['F5', False], ['F12', False], ['Tab', False], ['KeyR+ctrl', False], ['KeyQ', False],
                    ['ArrowDown', True]], f'keys: the browser keeps F5, F12, Tab, Ctrl+R and unused letters ({taken})')
    # Before any key or seek the show's length is not known: the bar says no total.
    early = driver.execute_script("return document.getElementById('time').textContent")
    check(' / ' not in early and ':' in early, f'player: no total said before the length is known ("{early}")')

    def seeks():
        return [line for line in (browser.kavro('frameLog') or '').splitlines() if line.startswith('# seek ')]

    def press(key):
        ActionChains(driver).send_keys(key).perform()

    press(Keys.SPACE)
    paused = browser.wait_for(lambda: (browser.kavro('player') or {}).get('paused'), 5)
    time.sleep(0.5)
    before = len(frame_lines(browser.kavro('frameLog')))
    time.sleep(1.5)
    held = len(frame_lines(browser.kavro('frameLog'))) == before
    # '.' while paused: one frame on, its line in the log and its picture on the canvas.
    press('.')
    stepped = browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) > before, 5)
    time.sleep(1.0)
    lines = frame_lines(browser.kavro('frameLog'))
    shown = canvas_hash(driver)[2]
    check(stepped and len(lines) == before + 1 and shown == lines[-1][4],
          f'player: . while paused shows one frame more ({len(lines) - before} lines, canvas {shown}, '
          f'log {lines[-1][4] if lines else None})')
    # 'i': the overlay line, still paused, with the show's length; 'i' again takes it away.
    press('i')
    # Its length comes with the timeline, which the first 'i' has learned first.
    overlay = browser.wait_for(lambda: '/2:31' in (browser.kavro('player') or {}).get('overlay', '') and
                               browser.kavro('player')['overlay'], 20)
    visible = driver.execute_script("return !document.getElementById('overlay').hidden")
    press('i')
    gone = browser.wait_for(lambda: driver.execute_script("return document.getElementById('overlay').hidden"), 5)
    check(bool(overlay) and overlay.startswith('||') and '/2:31' in overlay and visible and gone,
          f'player: i shows the overlay ("{overlay}", shown {visible}) and takes it away ({gone})')
    press(Keys.SPACE)
    going = browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) > before + 10, 10)
    check(paused and held and going, f'player: Space pauses ({paused}, log held: {held}) and resumes ({bool(going)})')
    # None of that moved the show: no seek line.
    check(seeks() == [], f'player: pause, step and the overlay write no seek line ({seeks()})')
    driver.execute_script("const seek = document.getElementById('seek'); seek.value = '100';"
                          "seek.dispatchEvent(new Event('change'));")
    moved = browser.wait_for(lambda: (browser.kavro('player') or {}).get('showMs', 0) >= 100000 and seeks(), 20)
    seeks = seeks()
    check(moved and len(seeks) == 1, f'player: the seek bar moves the show to 1:40 ({browser.kavro("player")}, {seeks})')


def sound_pause_and_seek(browser, site):
    """Pause stops the scheduled sound at once, and holds the music where
    the output had got to (what was heard and what was on its way out, not
    what was mixed ahead); it goes on from there, the page's frames and the
    music's keeping one offset. A seek cuts the blocks scheduled before it
    short instead of letting them play out."""
    driver = browser.driver
    browser.open(site.url('?frame-log'))
    browser.wait_for(lambda: browser.kavro('loaded'), 30)
    browser.click('start')
    browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 40, 40)

    def paused():
        return (browser.kavro('player') or {}).get('paused')

    playing = driver.execute_script("const told = Object.assign({}, window.kavro.audio);"
                                    "document.getElementById('play').click(); return told;")
    held = browser.wait_for(lambda: paused() and browser.kavro('audio'), 5) or {}
    time.sleep(0.5)
    live = driver.execute_script('return window.kavro.audioLive()')
    check(bool(held) and live == [], f'sound: once paused no block is left to play ({live})')
    rate = playing.get('sampleRate', 44100)
    # Past what the output had reached: 0 within a block (a fade and rounding).
    beyond = (held.get('music', 0) - playing.get('music', 0) - held.get('latency', 0)
              - (held.get('toldAt', 0) - playing.get('toldAt', 0)) * rate / 1000)
    check(beyond <= 2048, f'sound: the pause holds the music where the output was ({beyond:.0f} frames beyond it)')
    time.sleep(1.0)
    ActionChains(driver).send_keys(Keys.SPACE).perform()
    going = browser.wait_for(lambda: not paused(), 5)
    time.sleep(2.0)
    after = browser.kavro('audio') or {}
    offsets = [told.get('music', 0) - told.get('heard', 0) for told in (playing, after)]
    check(going and abs(offsets[1] - offsets[0]) <= 2048 and after.get('state') == 'running',
          f'sound: after the pause the music heard goes on from where it was held (offsets {offsets})')

    stops = (browser.kavro('audio') or {}).get('stops', 0)
    last = driver.execute_script("const seek = document.getElementById('seek'); seek.value = '100';"
                                 "seek.dispatchEvent(new Event('change')); return window.kavro.audio.scheduled;")
    browser.wait_for(lambda: (browser.kavro('player') or {}).get('showMs', 0) >= 100000, 20)
    time.sleep(0.5)
    ended = [end for end in browser.kavro('audioEnds') or [] if end[0] == last]
    cut = bool(ended) and ended[0][1] < ended[0][2] - 0.05
    check(cut and (browser.kavro('audio') or {}).get('stops', 0) > stops,
          f'sound: a seek cuts the blocks scheduled before it short (block {last}: {ended})')


def closing_screen(browser, site, work):
    """After the show the page holds the closing screen as the window does:
    3 s by default, ?hold-end= long, or until a key; then play again. The
    bar's time stops at the show's length and nothing is left to pause."""
    driver = browser.driver
    closing = 'a Brenn Vaskor production'
    for query, key, least, most in (('?t=2:29', None, 2.0, 7.0), ('?t=2:29&hold-end=0', None, 0.0, 1.5),
                                    ('?t=2:29&hold-end=30', Keys.SPACE, 0.0, 4.0)):
        browser.open(site.url(query))
        browser.wait_for(lambda: browser.kavro('loaded'), 30)
        browser.click('start')
        seen = browser.wait_for(lambda: closing in (browser.kavro('screenText') or '') or
                                browser.kavro('exitCode') is not None, 60, 0.05)
        shown_at = time.time()
        held = browser.kavro('exitCode') is None
        if key and held:
            time.sleep(1.0)
            ActionChains(driver).send_keys(key).perform()
        browser.wait_for_exit(40)
        took = time.time() - shown_at
        code = browser.kavro('exitCode')
        bar = driver.execute_script(
            "return [document.getElementById('time').textContent, document.getElementById('play').textContent,"
            " document.getElementById('play').disabled, !document.getElementById('again').hidden]")
        if query.endswith('=0'):
            ok = bool(seen) and code == 0 and took <= most
        else:
            ok = bool(seen) and held and code == 0 and least <= took <= most
        check(ok, f'closing screen {query}{" + Space" if key else ""}: held {took:.1f} s '
              f'({least} to {most}), exit {code}')
        total = (browser.kavro('player') or {}).get('totalMs', 0)
        time_text, play, disabled, again = bar
        shown_time, shown_total = time_text.split(' / ')
        check(shown_time == shown_total and total > 0 and play == '▶' and disabled and again,
              f'closing screen {query}: the bar after the end: "{time_text}", play "{play}" disabled {disabled}, '
              f'play again {again}')
    driver.save_screenshot(os.path.join(work, 'page-closing.png'))


def real_clock_run(browser, site, program, work):
    native = frame_lines(native_log(program, work, 'native.log', []))
    warning = native[0][4]
    section_one = {line[4] for line in native if int(line[2]) < 5}
    driver = browser.driver
    browser.open(site.url('?frame-log'))
    browser.wait_for(lambda: browser.kavro('state') == 'start', 20)
    driver.save_screenshot(os.path.join(work, 'page-start.png'))
    browser.click('start')
    started = time.time()

    text = browser.wait_for(lambda: 'countdown' in (browser.kavro('screenText') or '') and browser.kavro('screenText'), 20)
    size = canvas_hash(driver)[:2]
    driver.save_screenshot(os.path.join(work, 'page-startup-log.png'))
    check(bool(text) and 'Kavro demo framework' in text and size == [720, 400],
          f'real clock: the start-up log on the 720x400 text screen (canvas {size})')
    audio = browser.wait_for(lambda: (browser.kavro('audio') or {}).get('scheduled', 0) > 0 and browser.kavro('audio'), 5)
    check(bool(audio) and audio.get('state') == 'running',
          f"real clock: Web Audio plays the scheduled blocks ({browser.kavro('audio')})")

    browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 1, 30)
    shown = browser.wait_for(lambda: canvas_hash(driver)[2] == warning, 3, 0.02)
    driver.save_screenshot(os.path.join(work, 'page-warning.png'))
    check(shown, 'real clock: the canvas shows the warning picture, pixel for pixel')

    browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 60, 30)
    shown = browser.wait_for(lambda: canvas_hash(driver)[2] in section_one - {warning}, 3, 0.02)
    driver.save_screenshot(os.path.join(work, 'page-warp.png'))
    check(shown, 'real clock: the canvas shows a picture of the warp, one the native show draws')

    time.sleep(max(0.0, 15 - (time.time() - started)))
    ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    code = browser.wait_for_exit(10)
    text = browser.kavro('screenText') or ''
    driver.save_screenshot(os.path.join(work, 'page-panic.png'))
    check(code == 1 and PANIC in text, f'real clock: Esc ends the show with the panic message and exit code 1 (got {code})')

    lines = frame_lines(browser.kavro('frameLog'))
    with open(os.path.join(work, 'page-real.log'), 'w') as f:
        f.write(browser.kavro('frameLog') or '')
    check(bool(lines) and lines[0][4] == warning, 'real clock: the first frame is the warning picture')
    # After the warning picture the warp runs at the pacer's 33 ms.
    gaps = [int(b[1]) - int(a[1]) for a, b in zip(lines[1:], lines[2:])]
    # The retrace wait and a busy machine move single frames a little.
    paced = sum(1 for gap in gaps if 31 <= gap <= 36)
    median = statistics.median(gaps) if gaps else 0
    check(len(gaps) >= 100 and 33 <= median <= 34 and paced >= 0.5 * len(gaps),
          f'real clock: {len(gaps)} gaps, median {median} ms, {paced} of them 31 to 36 ms')
    order = [(int(line[2]), int(line[3])) for line in lines]
    check(order == sorted(order) and len(set(order)) > 10,
          f'real clock: the music moves on and the pictures follow it ({len(set(order))} rows seen)')


def missing_data(browser, site):
    """Data files that do not come or come damaged are named on the page; the
    show still runs and says what the demo says, as on DOS."""
    for name, fault, error, line in (
            ('kvpart1.xm', 'missing', 'error: unable to load!!!', 'kvpart1.xm did not load: 404'),
            ('kavro.flb', 'missing', 'error: unable to open!!!', 'kavro.flb did not load: 404'),
            ('kvpart2.xm', 'damaged', None, 'kvpart2.xm is damaged'),
    ):
        setattr(site, fault, {name})
        browser.open(site.url('?headless'))
        code = browser.wait_for_exit(60)
        text = browser.kavro('screenText') or ''
        messages = browser.kavro('messages') or []
        named = any(line in m for m in messages)
        if error:
            check(code == 1 and error in text and named,
                  f'{name} {fault}: "{error}" on the text screen, exit code 1 (got {code}), named ({messages})')
        else:
            # The show's own line about it reaches the page too.
            told = any(m.startswith('kavro: kvpart2.xm did not load') for m in messages)
            check(code == 1 and named and told, f'{name} {fault}: exit code 1 (got {code}), named and told ({messages})')
        setattr(site, fault, set())

    # Without the program the show cannot start: said once, with a retry.
    for name in ('kavro.wasm', 'kavro.js'):
        site.missing = {name}
        browser.open(site.url())
        message = browser.wait_for(browser.message, 20) or ''
        retry = browser.driver.execute_script("return !document.getElementById('retry').hidden")
        start = browser.driver.execute_script("return document.getElementById('start').disabled")
        check(f'{name} did not load: 404' in message and retry and start and 'Aborted' not in message,
              f'without {name}: "{message}", a retry, no start')
    site.missing = set()


def loading(browser, site):
    """The data come while the start screen is up, packed, in their built sizes."""
    browser.open(site.url())
    loaded = browser.wait_for(lambda: browser.kavro('loaded'), 30)
    progress = browser.kavro('progress') or {}
    fetched = browser.driver.execute_script(
        "return performance.getEntriesByType('resource').map((e) => e.name.split('/').pop().split('?')[0])")
    check(loaded and browser.kavro('state') == 'start' and progress.get('done') == progress.get('total') > 0,
          f'start screen: everything loaded before any click ({progress})')
    check(all(name + '.gz' in fetched for name in ('kavro.js', 'kavro.wasm', 'kavro.flb', 'kvpart1.xm', 'kvpart2.xm')),
          f'start screen: the big files come packed ({sorted(fetched)})')
    missing = [line for line in browser.console() if ' 404 ' in line]
    check(not missing, f'start screen: no request answers 404 ({missing})')


def start_gestures(site):
    """Chromium's own autoplay policy: Esc is no gesture, so it must not start
    the show (a show started then could never start its sound); Space is, and
    the sound runs; later keys and clicks change nothing."""
    browser = Browser(autoplay=False)
    try:
        browser.open(site.url('?frame-log'))
        browser.wait_for(lambda: browser.kavro('loaded'), 30)
        browser.driver.execute_script('document.activeElement.blur()')  # keys to the page, not the button
        ActionChains(browser.driver).send_keys(Keys.ESCAPE).perform()
        time.sleep(0.5)
        hint = browser.driver.execute_script("return document.getElementById('start-hint').textContent")
        check(browser.kavro('state') == 'start' and 'click' in hint,
              f'autoplay policy: Esc leaves the start screen up and says what starts it ("{hint}")')
        ActionChains(browser.driver).send_keys(Keys.SPACE).perform()
        ActionChains(browser.driver).send_keys(Keys.ENTER).perform()
        browser.wait_for(lambda: browser.kavro('state') == 'running', 10)
        browser.driver.find_element(By.ID, 'screen').click()
        ran = browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 30, 40)
        audio = browser.kavro('audio') or {}
        check(ran and audio.get('state') == 'running' and audio.get('scheduled', 0) > 0,
              f'autoplay policy: Space starts the show and its sound ({audio}, state {browser.kavro("state")})')
    finally:
        browser.close()


def reduced_motion(browser, site):
    """With prefers-reduced-motion the page says so, and only its Start
    button starts the show: not a key, not a click on the picture."""
    driver = browser.driver
    driver.execute_cdp_cmd('Emulation.setEmulatedMedia',
                           {'features': [{'name': 'prefers-reduced-motion', 'value': 'reduce'}]})
    try:
        browser.open(site.url('?frame-log'))
        browser.wait_for(lambda: browser.kavro('loaded'), 30)
        said = driver.execute_script("return !document.getElementById('reduced-motion').hidden")
        driver.execute_script('document.activeElement.blur()')
        ActionChains(driver).send_keys(Keys.SPACE).perform()
        driver.execute_script("document.getElementById('screen').click()")
        time.sleep(0.5)
        waited = browser.kavro('state') == 'start'
        browser.click('start')
        started = browser.wait_for(lambda: browser.kavro('state') == 'running', 10)
        check(said and waited and started, f'reduced motion: said ({said}), waits for the button ({waited}), '
              f'starts on it ({started})')
    finally:
        driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})


def serve_script(root):
    script = os.path.join(root, 'scripts', 'serve-web.sh')
    bad = subprocess.run([script, '99999'], capture_output=True, text=True, timeout=20)
    check(bad.returncode == 2 and '1 to 65535' in bad.stderr, f'serve-web.sh 99999: refused ({bad.stderr.strip()})')
    server = subprocess.Popen([script, '0'], stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().strip()
        url = line.split(' ', 1)[-1]
        with urllib.request.urlopen(url, timeout=10) as answer:
            served = b'kavro-files' in answer.read()
        check(served and not url.endswith(':0/'), f'serve-web.sh 0: serves the site on the port it prints ({line})')
    finally:
        server.terminate()
        server.wait(10)


def page_options(browser, site):
    for query, words in (('?bogus', "unknown page option 'bogus'"), ('?headless=1', "'headless' takes no value"),
                         ('?switches', "'switches' needs a value"), ('?sync=later', "'sync' wants heard or screen"),
                         ('?look=soft', "'look' wants pixel, sharp or crt"),
                         # Names every plain object has are no options either.
                         ('?headless&toString=x', "unknown page option 'toString'"),
                         ('?constructor=1', "unknown page option 'constructor'"),
                         ('?__proto__=x', "unknown page option '__proto__'"),
                         ('?headless&switches=' + '+'.join(['/VS'] * 65), 'more than 64 switches'),
                         # (Python's server takes request lines of up to 64 KiB.)
                         ('?headless&switches=' + '+/VS' * 12000, 'at most 4096 are taken')):
        browser.open(site.url(query))
        message = browser.wait_for(browser.message, 10)
        check(words in (message or '') and browser.kavro('exitCode') == 2 and browser.kavro('state') == 'ended',
              f'page option {query[:40]}: "{message}"')


def looks(browser, site):
    """The picture's scaling: sharp (whole numbers, then smooth) by default;
    the CRT look at whole scales of 3 or more, else sharp with one line."""
    driver = browser.driver
    for width, height, query, mode in ((1024, 768, '', 'sharp'), (960, 720, '', 'whole'),
                                       (1400, 1000, '?look=crt', 'crt'), (800, 600, '?look=crt', 'sharp')):
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                               {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
        browser.open(site.url(query + ('&' if query else '?') + 'frame-log'))
        browser.wait_for(lambda: browser.kavro('loaded'), 30)
        browser.click('start')
        browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 3, 40)
        scaling = browser.wait_for(lambda: (browser.kavro('scaling') or {}).get('mode') == mode and browser.kavro('scaling'), 5)
        refused = any('too small for --look=crt' in m for m in browser.kavro('messages') or [])
        check(scaling and refused == (query != '' and mode == 'sharp'),
              f'{width}x{height}{query}: {mode} ({browser.kavro("scaling")}, {browser.kavro("messages")})')
        if mode == 'crt':
            # The held picture of a pause keeps the look.
            ActionChains(driver).send_keys(Keys.SPACE).perform()
            paused = browser.wait_for(lambda: (browser.kavro('player') or {}).get('paused'), 5)
            time.sleep(0.5)
            held = (browser.kavro('scaling') or {}).get('mode')
            check(paused and held == 'crt', f'{width}x{height}{query}: paused, still {held}')
    driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def missing_features(browser, site):
    """A browser without WebAssembly or Web Audio, or with an older Web Audio."""
    browser.open(site.url(), 'delete window.WebAssembly;')
    message = browser.wait_for(browser.message, 10)
    check('no WebAssembly' in (message or ''), f'without WebAssembly: "{message}"')

    browser.open(site.url('?frame-log'), 'delete window.AudioContext; delete window.webkitAudioContext;')
    message = browser.wait_for(browser.message, 10)
    browser.click('start')
    ran = browser.wait_for(lambda: 'countdown' in (browser.kavro('screenText') or ''), 20)
    check('no Web Audio' in (message or '') and ran, f'without Web Audio: "{message}", the show runs silently')

    # ?sync=screen: the status looks ahead by the screen's time, and the
    # pictures still follow what is heard.
    browser.open(site.url('?frame-log&sync=screen'))
    browser.wait_for(lambda: browser.kavro('state') == 'start', 20)
    browser.click('start')
    browser.wait_for(lambda: len(frame_lines(browser.kavro('frameLog'))) >= 40, 40)
    lines = frame_lines(browser.kavro('frameLog'))
    rows = {(line[2], line[3]) for line in lines}
    audio = browser.kavro('audio')
    check(audio is not None and audio.get('scheduled', 0) > 0 and len(rows) > 3,
          f'with ?sync=screen: the sound plays ({audio}), {len(rows)} rows seen')


def main():
    site_dir, program, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    site = Site(site_dir)
    browser = Browser()
    try:
        page_options(browser, site)
        loading(browser, site)
        looks(browser, site)
        missing_features(browser, site)
        missing_data(browser, site)
        headless_matches_native(browser, site, program, work)
        real_clock_run(browser, site, program, work)
        start_points(browser, site, program, work)
        player(browser, site)
        sound_pause_and_seek(browser, site)
        closing_screen(browser, site, work)
        reduced_motion(browser, site)
        start_gestures(site)
        serve_script(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    finally:
        for line in browser.console()[-20:]:
            print('console: ' + line[:300])
        browser.close()
        site.close()
    if failures:
        print(f'{len(failures)} check(s) failed; pictures and logs in {work}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
