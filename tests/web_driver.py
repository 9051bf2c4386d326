"""Drives the browser edition in Debian's headless Chromium: serves the site
on a free port of 127.0.0.1 (names in `missing` answer 404, names in
`damaged` come with a byte changed, packed copies alike), starts the browser
with a fresh profile (with or without Chromium's autoplay policy), and reads
what the page exposes in window.kavro."""
import functools
import http.server
import os
import shutil
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM_FLAGS = [
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--window-size=1024,800',
]


class Site:
    def __init__(self, directory):
        self.missing = set()
        self.damaged = set()
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=directory, **kwargs)

            def log_message(self, *args):
                pass

            def end_headers(self):
                # Each test's faults must reach the page, not the browser's cache.
                self.send_header('Cache-Control', 'no-store')
                super().end_headers()

            def do_GET(self):
                name = self.path.split('?')[0].lstrip('/')
                plain = name[:-3] if name.endswith('.gz') else name
                if plain in site.missing:
                    self.send_error(404)
                    return
                if plain in site.damaged:
                    with open(os.path.join(directory, name), 'rb') as f:
                        data = bytearray(f.read())
                    data[len(data) // 2] ^= 0x55
                    self.send_response(200)
                    self.send_header('Content-Type', 'application/octet-stream')
                    self.send_header('Content-Length', str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                    return
                super().do_GET()

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, query=''):
        return f'http://127.0.0.1:{self.port}/{query}'

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    def __init__(self, autoplay=True, headless=True):
        """autoplay: sound may start without a gesture (else Chromium's own policy holds);
        headless=False: a window on $DISPLAY (Xvfb, say)."""
        self.profile = tempfile.mkdtemp(prefix='kavro-chromium-')
        options = webdriver.ChromeOptions()
        flags = [flag for flag in CHROMIUM_FLAGS if headless or flag != '--headless=new']
        flags += ['--autoplay-policy=no-user-gesture-required'] if autoplay else []
        for flag in flags + ['--user-data-dir=' + self.profile]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')
        options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        driver = shutil.which('chromedriver') or '/usr/bin/chromedriver'
        self.driver = webdriver.Chrome(service=Service(driver), options=options)
        self.driver.set_script_timeout(60)

    def open(self, url, before=None):
        """Loads url; before: a script run in the page ahead of its own (to take features away)."""
        self._forget_scripts()
        if before:
            self._scripts.append(self.driver.execute_cdp_cmd(
                'Page.addScriptToEvaluateOnNewDocument', {'source': before})['identifier'])
        self.driver.get(url)

    def _forget_scripts(self):
        for identifier in getattr(self, '_scripts', []):
            self.driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument', {'identifier': identifier})
        self._scripts = []

    def kavro(self, name):
        return self.driver.execute_script(f'return window.kavro && window.kavro[{name!r}]')

    def wait_for(self, condition, timeout, step=0.1):
        """Polls condition() until it is true or timeout seconds pass; returns its last value."""
        end = time.time() + timeout
        while True:
            value = condition()
            if value or time.time() >= end:
                return value
            time.sleep(step)

    def wait_for_exit(self, timeout):
        return self.wait_for(lambda: self.kavro('exitCode') is not None, timeout) and self.kavro('exitCode')

    def message(self):
        return self.driver.execute_script("return document.getElementById('message').textContent")

    def click(self, element_id):
        self.driver.find_element('id', element_id).click()

    def console(self):
        return [entry['message'] for entry in self.driver.get_log('browser')]

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
