// The page half of kavro's browser host: the start screen and the loading
// behind it, the page options, the canvas and its scaling, the keys, the
// bar of controls and messages, fullscreen, Web Audio, and the waits that
// tie the machine's refreshes to the display's. The module (kavro.js,
// kavro.wasm) calls the kavroPage functions below.
'use strict';

(function () {
  // Page options and whether each takes a value (own names only: no name
  // a plain object inherits is an option).
  const kPageOptions = new Map([['headless', false], ['frame-log', false], ['no-audio', false],
    ['switches', true], ['sync', true], ['look', true], ['t', true], ['start', true], ['stop', true],
    ['hold-end', true]]);
  const kKnownOptions = 'known: headless, frame-log, no-audio, switches=/200+/VS, sync=heard|screen, look=pixel|sharp|crt, t=83.4, start=1:23.4, stop=2/6.0, hold-end=3';
  // A query longer than this is no set of options anyone typed.
  const kMaxQuery = 4096;
  const kMaxSwitches = 64;
  const kDataFiles = ['kavro.flb', 'kvpart1.xm', 'kvpart2.xm'];
  const kModuleFiles = ['kavro.js', 'kavro.wasm'];
  const kShowTitle = 'Kavro';
  const kShowArtist = 'Brenn Vaskor';

  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const canvas = $('screen');
  let audio = null;  // the Web Audio output, made in the start gesture
  const kavro = (window.kavro = { state: 'start', exitCode: undefined, screenText: '', loaded: false,
    progress: { done: 0, total: 0 }, messages: [], wakeups: 0, busyMs: 0, refreshHz: 0,
    pictureTimes: [] });

  function setState(state) {
    kavro.state = state;
    for (const name of ['start', 'loading', 'running', 'ended']) body.classList.toggle(name, name === state);
  }
  setState('start');

  // ---- The message bar: one line at a time, in the stage (so also in
  // fullscreen), with a retry where one helps.
  function say(text, retry) {
    $('message').textContent = text;
    $('message-row').hidden = false;
    $('retry').hidden = !retry;
    kavro.messages.push(text);
    console.warn(text);
    showControls();
  }
  $('retry').addEventListener('click', () => window.location.reload());

  // ---- Page options, strictly: an unknown one stops the page with one line.
  function parseOptions(search) {
    const options = { headless: false, frameLog: false, noAudio: false, sync: '', look: 'sharp', start: '', stop: '',
      holdEnd: '', switches: [] };
    if (search.length > kMaxQuery)
      return { error: `kavro: the page options are ${search.length} characters long; at most ${kMaxQuery} are taken` };
    for (const [name, value] of new URLSearchParams(search)) {
      if (!kPageOptions.has(name)) return { error: `kavro: unknown page option '${name}' (${kKnownOptions})` };
      const takesValue = kPageOptions.get(name);
      if (takesValue && value === '') return { error: `kavro: page option '${name}' needs a value, e.g. ?switches=/200+/VS` };
      if (!takesValue && value !== '') return { error: `kavro: page option '${name}' takes no value` };
      if (name === 'headless') options.headless = true;
      if (name === 'frame-log') options.frameLog = true;
      if (name === 'no-audio') options.noAudio = true;
      if (name === 'sync') {
        if (value !== 'heard' && value !== 'screen')
          return { error: `kavro: page option 'sync' wants heard or screen, not '${value}'` };
        options.sync = value;
      }
      // A moment of the show (the program checks it): ?t= is ?start=.
      if (name === 't' || name === 'start') options.start = value;
      if (name === 'stop') options.stop = value;
      // How long the closing screen stays (the program checks it too).
      if (name === 'hold-end') options.holdEnd = value;
      if (name === 'look') {
        if (value !== 'pixel' && value !== 'sharp' && value !== 'crt')
          return { error: `kavro: page option 'look' wants pixel, sharp or crt, not '${value}'` };
        options.look = value;
      }
      // "+" in a query is a space already; both separate switches.
      if (name === 'switches') {
        for (const item of value.split(/[\s+]+/)) {
          if (item === '') continue;
          if (options.switches.length >= kMaxSwitches)
            return { error: `kavro: more than ${kMaxSwitches} switches in the page options` };
          options.switches.push(item);
        }
      }
    }
    return { options };
  }

  function programArguments(options) {
    const args = [];
    if (options.headless) args.push('--headless');
    if (options.noAudio) args.push('--no-audio');
    if (options.frameLog) args.push('--frame-log=page');
    if (options.sync) args.push('--sync=' + options.sync);
    if (options.look !== 'sharp') args.push('--look=' + options.look);
    if (options.start) args.push('--start=' + options.start);
    if (options.stop) args.push('--stop=' + options.stop);
    if (options.holdEnd) args.push('--hold-end=' + options.holdEnd);
    return args.concat(['--'], options.switches);
  }

  // ---- The canvas. Where whole numbers fill the 4:3 box (and with
  // ?look=pixel) the canvas holds the module's picture at its own size and
  // the browser enlarges it, pixel for pixel. Otherwise the picture goes
  // on a canvas of its own size first, and the one on the page holds it
  // by whole numbers, smoothed by the browser the rest of the way (every
  // source pixel the same size to within one screen pixel). ?look=crt
  // comes drawn at the screen's own pixels by the module.
  const picture = document.createElement('canvas');
  const pictureContext = picture.getContext('2d', { alpha: false });
  const screenContext = canvas.getContext('2d', { alpha: false });
  let pictureData = null;
  let layout = null;
  // The canvas that holds the plain picture now (for the tests).
  Object.defineProperty(kavro, 'picture', { get: () => (layout && layout.direct ? canvas : picture) });

  // The 4:3 box the picture fills, in the screen's own pixels.
  function outputSize() {
    const ratio = window.devicePixelRatio || 1;
    const boxWidth = Math.floor(Math.min(window.innerWidth, (window.innerHeight * 4) / 3) * ratio);
    return [boxWidth, Math.floor((boxWidth * 3) / 4), ratio];
  }

  function fitScreen() {
    const [boxWidth, boxHeight, ratio] = outputSize();
    const width = pictureData.width, height = pictureData.height;
    // The picture's pixels are as wide as a 4:3 screen makes them.
    const sx = boxWidth / width, sy = boxHeight / height;
    // Whole numbers fit when they fill the box all but a sliver.
    const fits = (scale) => scale >= 1 && Math.floor(scale) / scale > 0.97;
    const whole = fits(sx) && fits(sy) && Math.floor(sx) === Math.floor(sy);
    const pixel = !!(options && options.look === 'pixel');
    let ix = Math.max(1, Math.floor(sx)), iy = Math.max(1, Math.floor(sy));
    if (pixel) ix = iy = 1;
    let cssWidth, cssHeight;
    if (whole) {
      cssWidth = (ix * width) / ratio;
      cssHeight = (iy * height) / ratio;
    } else {
      cssWidth = boxWidth / ratio;
      cssHeight = boxHeight / ratio;
    }
    const direct = whole || pixel;
    layout = { ix, iy, whole, direct, boxWidth, boxHeight };
    const canvasWidth = direct ? width : ix * width, canvasHeight = direct ? height : iy * height;
    if (canvas.width !== canvasWidth || canvas.height !== canvasHeight) {
      canvas.width = canvasWidth;
      canvas.height = canvasHeight;
    }
    canvas.style.width = cssWidth + 'px';
    canvas.style.height = cssHeight + 'px';
    canvas.classList.toggle('pixelated', direct);
    screenContext.imageSmoothingEnabled = false;
    showPicture();
    kavro.scaling = { mode: whole ? 'whole' : pixel ? 'pixel' : 'sharp', x: ix, y: iy, css: [cssWidth, cssHeight], ratio };
  }

  function showPicture() {
    if (layout.direct) {
      screenContext.putImageData(pictureData, 0, 0);
    } else {
      pictureContext.putImageData(pictureData, 0, 0);
      screenContext.drawImage(picture, 0, 0, canvas.width, canvas.height);
    }
  }

  // A picture the module drew at the screen's own pixels (the CRT look).
  let drawnData = null;
  function drawScaled(rgba, width, height) {
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      drawnData = null;
    }
    if (!drawnData) drawnData = screenContext.createImageData(width, height);
    drawnData.data.set(rgba);
    screenContext.putImageData(drawnData, 0, 0);
    canvas.style.width = width / ratio + 'px';
    canvas.style.height = height / ratio + 'px';
    canvas.classList.add('pixelated');
    layout = null;
    kavro.scaling = { mode: 'crt', css: [width / ratio, height / ratio], ratio };
  }
  window.addEventListener('resize', () => {
    if (layout) fitScreen();
  });

  function drawPicture(rgba, width, height, scaled) {
    if (scaled) {
      if (kavro.pictureTimes.length < 20000 && document.timeline) kavro.pictureTimes.push(document.timeline.currentTime);
      return drawScaled(rgba, width, height);
    }
    if (!pictureData || pictureData.width !== width || pictureData.height !== height) {
      picture.width = width;
      picture.height = height;
      pictureData = pictureContext.createImageData(width, height);
      layout = null;
    }
    // For the measurements: which display frame each picture went out in.
    if (kavro.pictureTimes.length < 20000 && document.timeline) kavro.pictureTimes.push(document.timeline.currentTime);
    if (kavro.firstPictureAt === undefined) kavro.firstPictureAt = performance.now();
    pictureData.data.set(rgba);
    if (!layout) fitScreen();
    else showPicture();
  }

  // ---- Fullscreen: the button, F11 and a double-click; the stage goes
  // fullscreen, so the bar and its messages come along.
  const stage = $('stage');
  function fullscreenAvailable() {
    return !!(stage.requestFullscreen && document.fullscreenEnabled !== false);
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (fullscreenAvailable()) stage.requestFullscreen().catch(() => say('kavro: the browser refused fullscreen'));
  }
  $('fullscreen').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);
  document.addEventListener('fullscreenchange', () => {
    $('fullscreen').textContent = document.fullscreenElement ? 'leave fullscreen' : 'fullscreen';
  });
  if (!fullscreenAvailable()) $('fullscreen').hidden = true;

  // ---- Keys: browser key codes as the PC keyboard's scan codes. Only the
  // keys the show uses are taken from the browser; everything else (F5,
  // F12, Tab, Ctrl and Cmd combinations...) does what it does on any page.
  const kScanCodes = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0a, Digit0: 0x0b, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e,
    Tab: 0x0f, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
    KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c,
    KeyA: 0x1e, KeyS: 0x1f, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22,
    KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29,
    Backslash: 0x2b, KeyZ: 0x2c, KeyX: 0x2d, KeyC: 0x2e, KeyV: 0x2f, KeyB: 0x30,
    KeyN: 0x31, KeyM: 0x32, Comma: 0x33, Period: 0x34, Slash: 0x35,
    NumpadMultiply: 0x37, Space: 0x39,
    Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, NumpadSubtract: 0x4a, ArrowLeft: 0x4b, ArrowRight: 0x4d,
    NumpadAdd: 0x4e, End: 0x4f, ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
    NumpadEnter: 0x1c,
  };
  // What the show reads: Esc everywhere, the sound dialog's keys, the player's keys.
  const kShowKeys = new Set(['Escape', 'Enter', 'NumpadEnter', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
    'Space', 'Period', 'PageUp', 'PageDown', 'Home', 'KeyI', 'KeyM', 'Minus', 'Equal', 'NumpadAdd',
    'NumpadSubtract']);
  // Keys a focused control answers itself (a button's Space, a slider's arrows).
  const kControlKeys = new Set(['Enter', 'NumpadEnter', 'Space', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
    'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End']);
  const kControlAscii = { Escape: 27, Enter: 13, NumpadEnter: 13, Tab: 9, Backspace: 8 };
  const keys = [];
  let options = null;
  let textScreen = true;  // the start-up log and the sound dialog are on the text screen

  function showTakes(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return false;
    // The sound dialog moves between its lists with Tab.
    if (event.code === 'Tab') return textScreen && options && options.switches.some((s) => s.toUpperCase() === '/S');
    if (!kShowKeys.has(event.code)) return false;
    const target = event.target;
    const onControl = target && target !== canvas && target !== body && target.closest && target.closest('button, input, summary, a');
    return !(onControl && kControlKeys.has(event.code));
  }

  function pushKey(code, pressed, key) {
    const scan = kScanCodes[code];
    if (scan === undefined) return;
    let ascii = kControlAscii[code] || 0;
    if (!ascii && key && key.length === 1 && key.charCodeAt(0) < 0x80) ascii = key.charCodeAt(0);
    keys.push((pressed ? 0x10000 : 0) | (scan << 8) | ascii);
  }

  function keyEvent(event, pressed) {
    if (event.code === 'F11' && fullscreenAvailable() && !event.ctrlKey && !event.metaKey && !event.altKey) {
      if (pressed) toggleFullscreen();
      event.preventDefault();
      return;
    }
    if (pressed) retrySound();
    if (kavro.state === 'start') {
      if (pressed) startKey(event);
      return;
    }
    if (kavro.state !== 'running' || !showTakes(event)) return;
    event.preventDefault();
    if (pressed) showControls();
    if (!pageKey(event, pressed)) pushKey(event.code, pressed, event.key);
  }
  window.addEventListener('keydown', (event) => keyEvent(event, true));
  window.addEventListener('keyup', (event) => keyEvent(event, false));

  // A key on the start screen starts the show only when the browser counts
  // it as a user activation (so sound may start): not Esc, not a key the
  // browser keeps. Where the browser cannot say, any plain key counts.
  function startKey(event) {
    if (event.ctrlKey || event.metaKey || event.altKey || /^F\d+$/.test(event.code) || event.code === 'Tab') return;
    const target = event.target;
    if (target && target.closest && target.closest('button, summary, a, input')) return;  // the control answers
    const activation = navigator.userActivation ? navigator.userActivation.isActive : event.code !== 'Escape';
    if (reducedMotion || !activation) {
      event.preventDefault();
      $('start-hint').textContent = reducedMotion
        ? 'Press the Start button when you are ready.'
        : 'The browser lets sound start only on a click, a tap or a key like Enter or Space.';
      return;
    }
    event.preventDefault();
    requestStart();
  }

  // ---- The bar of controls: up while the pointer moves or a control has
  // the focus, away 3 s after, always up when the show is not playing.
  let controlsTimer = 0;
  function showControls() {
    body.classList.add('controls-up');
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(() => {
      if (kavro.state === 'running' && !$('bar').contains(document.activeElement) && $('message-row').hidden)
        body.classList.remove('controls-up');
    }, 3000);
  }
  for (const type of ['pointermove', 'pointerdown', 'focusin']) document.addEventListener(type, showControls);
  canvas.addEventListener('click', () => {
    if (kavro.state === 'start' && !reducedMotion) requestStart();
  });
  $('start').addEventListener('click', () => requestStart());
  $('end').addEventListener('click', () => {
    if (kavro.state !== 'running') return;
    pushKey('Escape', true);
    pushKey('Escape', false);
  });
  $('again').addEventListener('click', () => {
    if (kavro.state === 'ended') requestStart();
  });

  // ---- The player: the bar's requests go to the module as the player's
  // commands (host/player.h's PlayerCommand, by number); it tells the page
  // its state now and then.
  const kCommand = { togglePause: 0, pause: 1, resume: 2, step: 3, seekBy: 4, seekTo: 5, stageBy: 6, home: 7 };
  const commands = [];
  let commandValue = 0;
  const player = { inShow: false, paused: false, showMs: 0, totalMs: 0, stages: [], overlay: '' };
  let seeking = false;  // the seek bar in the visitor's hand
  let endMs = 0;        // the show's time when it ended
  function command(name, value) {
    if (kavro.state !== 'running') return;
    commands.push([kCommand[name], value || 0]);
    showControls();
  }
  function showTime(ms) {
    const seconds = Math.max(0, Math.floor(ms / 1000));
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
  }
  function timeText(ms) {
    return player.totalMs ? `${showTime(ms)} / ${showTime(player.totalMs)}` : showTime(ms);
  }
  // The play button: pause while the show plays; after it, nothing to pause.
  function showPlayButton(paused, over) {
    $('play').textContent = paused || over ? '▶' : '❚❚';
    $('play').setAttribute('aria-label', paused || over ? 'Play' : 'Pause');
    $('play').disabled = over;
  }
  function playerState(state) {
    const stagesBefore = player.stages.join();
    const wasInShow = player.inShow;
    Object.assign(player, state);
    if (wasInShow && !player.inShow) endMs = player.showMs;  // where the show ended
    kavro.player = Object.assign({}, player);
    body.classList.add('has-player');
    // Until the show has been run through (a seek or a key does it), its
    // length is not known: the bar spans the running time, and no total is said.
    const total = player.totalMs || 155000;
    // The clock goes on through the closing screen; the time stops at the end.
    const at = player.inShow ? Math.min(player.showMs, total) : player.totalMs || endMs || total;
    showPlayButton(player.paused, !player.inShow);
    $('seek').disabled = !player.inShow;
    $('seek').max = String(total / 1000);
    if (!seeking) $('seek').value = String(at / 1000);
    $('time').textContent = timeText(at);
    $('overlay').textContent = player.overlay;
    $('overlay').hidden = !player.overlay;
    if (player.stages.join() !== stagesBefore) {
      const list = $('stages');
      list.textContent = '';
      for (const ms of player.stages) {
        const mark = document.createElement('option');
        mark.value = String(ms / 1000);
        list.appendChild(mark);
      }
    }
    if ('mediaSession' in navigator && kavro.state === 'running')
      navigator.mediaSession.playbackState = player.paused ? 'paused' : 'playing';
    restSound();
    if (player.paused) showControls();
  }
  $('play').addEventListener('click', () => command('togglePause'));
  $('seek').addEventListener('input', () => {
    seeking = true;
    $('time').textContent = timeText(Number($('seek').value) * 1000);
  });
  $('seek').addEventListener('change', () => {
    seeking = false;
    command('seekTo', Math.round(Number($('seek').value) * 1000));
  });
  $('link').addEventListener('click', () => {
    const url = new URL(window.location.href);
    url.hash = '';
    url.searchParams.delete('start');
    url.searchParams.set('t', (player.showMs / 1000).toFixed(1));
    const text = url.toString();
    const copied = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(text) : Promise.reject();
    copied.then(() => {
      $('link').textContent = 'link copied';
      setTimeout(() => ($('link').textContent = 'link'), 2000);
    }, () => window.prompt('A link to this moment:', text));
  });

  // ---- Sound volume: the page's own gain, remembered for the next visit.
  const volume = { level: 1, muted: false };
  try {
    const saved = JSON.parse(window.localStorage.getItem('kavro.volume') || 'null');
    if (saved && typeof saved.level === 'number' && saved.level >= 0 && saved.level <= 1) volume.level = saved.level;
    if (saved && typeof saved.muted === 'boolean') volume.muted = saved.muted;
  } catch (error) {
    // No storage (private mode, a sandbox): the defaults.
  }
  function applyVolume(remember) {
    $('volume').value = String(volume.level);
    $('mute').textContent = volume.muted ? 'unmute' : 'mute';
    $('mute').setAttribute('aria-pressed', String(volume.muted));
    if (audio && audio.gain) audio.gain.gain.value = volume.muted ? 0 : volume.level;
    kavro.volume = { level: volume.level, muted: volume.muted };
    if (remember) {
      try {
        window.localStorage.setItem('kavro.volume', JSON.stringify(volume));
      } catch (error) {
        // Not remembered; it still applies now.
      }
    }
  }
  $('mute').addEventListener('click', () => {
    volume.muted = !volume.muted;
    applyVolume(true);
  });
  $('volume').addEventListener('input', () => {
    volume.level = Number($('volume').value);
    volume.muted = false;
    applyVolume(true);
  });
  applyVolume(false);

  // Keys the page answers itself (returns true when taken).
  function pageKey(event, pressed) {
    if (!pressed) return ['KeyM', 'Minus', 'Equal', 'NumpadAdd', 'NumpadSubtract'].includes(event.code);
    if (event.code === 'KeyM') volume.muted = !volume.muted;
    else if (event.code === 'Minus' || event.code === 'NumpadSubtract') volume.level = Math.max(0, Math.round((volume.level - 0.1) * 20) / 20);
    else if (event.code === 'Equal' || event.code === 'NumpadAdd') volume.level = Math.min(1, Math.round((volume.level + 0.1) * 20) / 20);
    else return false;
    applyVolume(true);
    return true;
  }

  // ---- The waits. On the real clock the module runs in batches: each
  // display refresh (requestAnimationFrame) lets its clock catch up to the
  // refresh, and the batch's last picture is on the canvas for that very
  // refresh. The virtual clock hands the page back now and then through a
  // message task (no nested-timer minimum).
  const wakeChannel = new MessageChannel();
  let sleeper = null;
  function wake(wakeUp, value) {
    ++kavro.wakeups;
    const begun = performance.now();
    try {
      wakeUp(value);
    } catch (error) {
      // The program's end leaves the module this way; anything else is news.
      if (!error || error.name !== 'ExitStatus') throw error;
    } finally {
      kavro.busyMs += performance.now() - begun;
    }
  }
  wakeChannel.port1.onmessage = () => {
    const wakeUp = sleeper;
    sleeper = null;
    if (wakeUp) wake(wakeUp);
  };
  function sleep(milliseconds, wakeUp) {
    sleeper = wakeUp;
    if (milliseconds <= 0) wakeChannel.port2.postMessage(0);
    else setTimeout(() => wakeChannel.port2.postMessage(0), Math.ceil(milliseconds));
  }

  // The display's refresh count since the show started, from the frames'
  // own time stamps: a refresh the page missed still counts.
  const retrace = { count: -1, last: 0 };
  function refreshMs() {
    return 1000 / (kavro.refreshHz || 60);
  }
  function countRefresh(stamp) {
    if (retrace.count < 0) {
      retrace.count = 0;
    } else {
      const steps = Math.round((stamp - retrace.last) / refreshMs());
      // Half a second at most at once: a page that was hidden catches up in turns.
      retrace.count += Math.min(30, Math.max(1, steps));
    }
    retrace.last = stamp;
    return retrace.count;
  }
  function waitFrame(wakeUp) {
    if (document.hidden) {
      // No frames come to a hidden page; the sound still needs feeding.
      setTimeout(() => wake(wakeUp, countRefresh(performance.now())), 50);
    } else {
      window.requestAnimationFrame((stamp) => wake(wakeUp, countRefresh(stamp)));
    }
  }

  // The display's refresh rate, measured while the start screen is up.
  function measureRefresh() {
    const stamps = [];
    const step = (stamp) => {
      stamps.push(stamp);
      if (stamps.length > 90) stamps.shift();
      if (stamps.length >= 20) {
        // The mean of the ordinary gaps: time stamps may be coarse, and a
        // missed refresh is no shorter display.
        const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
        const median = gaps.slice().sort((a, b) => a - b)[gaps.length >> 1];
        const ordinary = gaps.filter((gap) => Math.abs(gap - median) < 0.25 * median);
        const mean = ordinary.reduce((sum, gap) => sum + gap, 0) / ordinary.length;
        if (mean > 2 && mean < 42) kavro.refreshHz = Math.round(100000 / mean) / 100;
      }
      if (kavro.state === 'start' || kavro.state === 'loading') window.requestAnimationFrame(step);
    };
    window.requestAnimationFrame(step);
  }

  // ---- Web Audio. The module mixes ahead; each block it hands over is
  // scheduled on the audio context's clock right after the one before, and
  // what is heard now comes from that clock. No script runs on the audio
  // thread, and the output asks for buffers of tens of milliseconds: the
  // sound is mixed far enough ahead for that, and the pictures follow what
  // is heard, not what is mixed. The context is made in the start gesture
  // and never waited for: until it runs (a browser may hold it back until a
  // later gesture), the blocks are dropped and what is "heard" follows the
  // page's clock, so the show goes on; once it runs, the sound comes in
  // where the show is.
  const kOutputLatency = 0.05;  // s: the output's buffers (a hint)
  const kScheduleLead = 0.01;  // s past the output's buffer: a new run never starts clipped
  function prepareAudio() {
    if (audio) return;
    const AudioContextType = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextType) {
      say('kavro: this browser has no Web Audio; the show plays without sound');
      return;
    }
    let context;
    try {
      context = new AudioContextType({ sampleRate: 44100, latencyHint: kOutputLatency });
    } catch (error) {
      context = new AudioContextType();
    }
    const state = { context, gain: context.createGain(), fade: context.createGain(), heard: 0, open: false,
      pushed: 0, openedAt: 0, runs: [], sources: [], end: 0, broken: true, rested: false, clockHeld: false };
    state.fade.connect(state.gain);
    state.gain.connect(context.destination);
    audio = state;
    applyVolume(false);
    context.resume().catch(() => {});
    context.addEventListener('statechange', () => {
      kavro.audio.state = context.state;
      if (context.state === 'running') audio.rested = false;
      restSound();
    });
    kavro.audio = { sampleRate: context.sampleRate, state: context.state, scheduled: 0, runs: 0, stops: 0,
      heard: 0, music: 0 };
  }

  // Paused, the sound output rests (the module stopped what was scheduled;
  // it would only play silence). A rest the page began lets blocks be
  // scheduled on: they play as it ends.
  function restSound() {
    if (!audio) return;
    const context = audio.context;
    if (player.paused && kavro.state === 'running' && context.state === 'running') {
      audio.rested = true;
      context.suspend().catch(() => {});
    } else if (!player.paused && context.state === 'suspended') {
      context.resume().catch(() => {});
    }
  }

  // For the tests: the blocks that may still sound (their serial numbers),
  // and, once audioWatch is set (an event a block costs a wake-up), when
  // the last ones ended (serial, context time, the end it was given).
  kavro.audioLive = () => (audio ? audio.sources.filter((s) => s.end > audio.context.currentTime).map((s) => s.serial) : []);
  kavro.audioEnds = [];
  kavro.audioWatch = false;

  // Another gesture: a held-back context may run now.
  function retrySound() {
    if (audio && audio.context.state !== 'running' && audio.context.state !== 'closed')
      audio.context.resume().catch(() => {});
  }
  for (const type of ['pointerdown', 'touchend']) document.addEventListener(type, retrySound, true);

  // Stops the scheduled blocks now, after a short fade, and says the first
  // frame not heard (not below floor, the first the module still holds):
  // the module takes back the frames from there and plays them later, so
  // what is heard goes on from here. The next block starts a new run.
  const kStopFade = 0.004;  // s
  function audioStop(floor) {
    if (!audio || !audio.open) return floor;
    const context = audio.context;
    const rate = context.sampleRate;
    let stop = audio.pushed;
    if (audio.runs.length === 0) {
      // Nothing plays: the page's clock stands in for the speaker. It
      // stands at the stop until blocks come again.
      stop = Math.max(floor, Math.min(audio.pushed, Math.floor(audioHeard())));
      audio.heard = stop;
      audio.clockHeld = true;
    } else {
      const at = context.currentTime + kStopFade;
      for (const run of audio.runs) {
        if (at < run.time) {
          stop = run.frame;
          break;
        }
        if (at < run.time + run.frames / rate) {
          stop = run.frame + Math.ceil((at - run.time) * rate);
          break;
        }
      }
      stop = Math.max(floor, Math.min(audio.pushed, stop));
      const fade = audio.fade.gain;
      fade.cancelScheduledValues(0);
      fade.setValueAtTime(1, context.currentTime);
      fade.linearRampToValueAtTime(0, at);
      fade.setValueAtTime(1, at);
      stopScheduled(at);
      // The first run stays (heard is read from it until a new one begins).
      const first = audio.runs[0];
      audio.runs = audio.runs.filter((run) => run === first || run.frame < stop);
      for (const run of audio.runs) run.frames = Math.max(0, Math.min(run.frames, stop - run.frame));
      audio.end = at;
    }
    audio.pushed = stop;
    audio.heard = Math.min(audio.heard, stop);
    audio.broken = true;
    ++kavro.audio.stops;
    return stop;
  }

  // Stops what is scheduled, at the context's time at (0: now; a block
  // that would start later never plays); the next block starts a new run.
  function stopScheduled(at = 0) {
    for (const { source } of audio.sources) {
      try {
        source.stop(at);
      } catch (error) {}
    }
    audio.sources = [];
    audio.broken = true;
  }

  function audioOpen(rate) {
    if (!audio) return 0;
    if (rate !== audio.context.sampleRate) {
      say(`kavro: the browser plays sound at ${audio.context.sampleRate} Hz; at ${rate} Hz the show runs without sound`);
      return 0;
    }
    stopScheduled();
    audio.open = true;
    audio.pushed = 0;
    audio.heard = 0;
    audio.clockHeld = false;
    audio.runs = [];
    audio.openedAt = performance.now();
    return 1;
  }

  // The frames ahead of what is heard that are already on their way out.
  function audioLatencyFrames() {
    if (!audio) return 0;
    const context = audio.context;
    return Math.ceil(((context.baseLatency || 0) + (context.outputLatency || 0) + kScheduleLead) * context.sampleRate);
  }

  function audioPush(block) {
    if (!audio || !audio.open) return;
    const context = audio.context;
    const frames = block.length / 2;
    const first = audio.pushed;
    audio.pushed += frames;
    if (audio.clockHeld) {
      audio.clockHeld = false;
      audio.openedAt = performance.now() - (audio.heard * 1000) / context.sampleRate;
    }
    if (context.state !== 'running' && !(context.state === 'suspended' && audio.rested)) {
      audio.broken = true;  // dropped: the frames after it cannot follow on
      return;
    }
    const now = context.currentTime;
    // A run of blocks back to back; after a drop or a late block (the page
    // was held up past the end of what was scheduled) a new run begins,
    // and the silence between is not counted as heard.
    const earliest = now + (context.baseLatency || 0) + kScheduleLead;
    if (audio.broken || audio.end < earliest) {
      audio.runs.push({ frame: first, time: Math.max(earliest, audio.end), frames: 0 });
      audio.end = audio.runs[audio.runs.length - 1].time;
      audio.broken = false;
      ++kavro.audio.runs;
    }
    const buffer = context.createBuffer(2, frames, context.sampleRate);
    const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
    for (let i = 0; i < frames; ++i) {
      left[i] = block[2 * i] / 32768;
      right[i] = block[2 * i + 1] / 32768;
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.fade);
    source.start(audio.end);
    audio.end += frames / context.sampleRate;
    audio.runs[audio.runs.length - 1].frames += frames;
    audio.sources = audio.sources.filter((s) => s.end > now);
    const serial = ++kavro.audio.scheduled, end = audio.end;
    audio.sources.push({ source, end, serial });
    if (kavro.audioWatch) {
      source.onended = () => {
        kavro.audioEnds.push([serial, context.currentTime, end]);
        if (kavro.audioEnds.length > 64) kavro.audioEnds.shift();
      };
    }
  }

  // The frame of the module's sound the listener hears now.
  function audioHeard() {
    if (!audio || !audio.open) return 0;
    const context = audio.context;
    const runs = audio.runs;
    let heard = audio.heard;
    if (runs.length === 0) {
      // Nothing plays (yet): the page's clock stands in for the speaker.
      if (!audio.clockHeld) heard = ((performance.now() - audio.openedAt) * context.sampleRate) / 1000;
    } else if (context.state === 'running') {
      let now;
      const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
      if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0) {
        now = stamp.contextTime + Math.max(0, performance.now() - stamp.performanceTime) / 1000;
      } else {
        now = context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
      }
      // The runs that have begun: only the latest counts.
      while (runs.length > 1 && runs[1].time <= now) runs.shift();
      const run = runs[0];
      if (now >= run.time) heard = run.frame + Math.min(run.frames, (now - run.time) * context.sampleRate);
    }
    audio.heard = Math.max(audio.heard, heard);  // what was heard stays heard
    return audio.heard;
  }

  function audioClose() {
    if (!audio) return;
    stopScheduled();
    audio.open = false;
  }

  // ---- Media Session and the screen's wake lock while the show plays.
  let wakeLock = null;
  async function holdScreen(on) {
    try {
      if (on && !wakeLock && navigator.wakeLock && document.visibilityState === 'visible') {
        wakeLock = await navigator.wakeLock.request('screen');
        wakeLock.addEventListener('release', () => {
          wakeLock = null;
        });
      } else if (!on && wakeLock) {
        await wakeLock.release();
        wakeLock = null;
      }
    } catch (error) {
      // A refused lock: the screen may dim, nothing else changes.
    }
    kavro.wakeLock = !!wakeLock;
  }
  document.addEventListener('visibilitychange', () => {
    if (kavro.state === 'running' && document.visibilityState === 'visible') holdScreen(true);
  });
  function announceMedia() {
    if (!('mediaSession' in navigator) || typeof window.MediaMetadata !== 'function') return;
    navigator.mediaSession.metadata = new window.MediaMetadata({
      title: kShowTitle, artist: kShowArtist, album: 'Kavro (real-time demo, 2026)',
      artwork: [{ src: versioned('preview.png'), sizes: '960x600', type: 'image/png' },
        { src: versioned('favicon.png'), sizes: '64x64', type: 'image/png' }],
    });
    try {
      navigator.mediaSession.setActionHandler('stop', () => $('end').click());
      navigator.mediaSession.setActionHandler('pause', () => command('pause'));
      navigator.mediaSession.setActionHandler('play', () => command('resume'));
    } catch (error) {
      // An older browser without that action.
    }
  }

  // ---- The module's side.
  function textOnScreen(on) {
    textScreen = on;
  }
  window.kavroPage = {
    sleep,
    waitFrame,
    refreshRate: () => kavro.refreshHz || 60,
    nextKey: () => (keys.length > 0 ? keys.shift() : -1),
    drawPicture,
    outputSize,
    textScreen: textOnScreen,
    screenText: (text) => {
      kavro.screenText = text;
    },
    frameLog: (text) => {
      kavro.frameLog += text;
    },
    standardOutput: (text) => console.log(text.replace(/\r?\n$/, '')),
    exit: (code) => {
      kavro.exitCode = code;
      kavro.endedAt = performance.now();
      audioClose();
      ended();
    },
    audioOpen,
    audioPush,
    audioHeard,
    audioLatencyFrames,
    audioClose,
    audioStop,
    audioHeardPair: (device, music) => {
      Object.assign(kavro.audio, { heard: device, music, toldAt: performance.now(), latency: audioLatencyFrames() });
    },
    nextCommand: () => {
      if (commands.length === 0) return -1;
      const [command, value] = commands.shift();
      commandValue = value;
      return command;
    },
    commandValue: () => commandValue,
    playerState,
  };

  function ended() {
    setState('ended');
    body.classList.add('shown');
    showPlayButton(false, true);
    holdScreen(false);
    $('again').hidden = false;
    $('end').hidden = true;
    if ('mediaSession' in navigator) navigator.mediaSession.playbackState = 'none';
    showControls();
  }

  // ---- Loading, while the visitor reads the start screen: the module and
  // the data files, packed with gzip where the browser can unpack them,
  // each checked against the size and checksum the build wrote.
  const manifest = (() => {
    try {
      return JSON.parse($('kavro-files').textContent);
    } catch (error) {
      return null;
    }
  })();

  function versioned(name) {
    const entry = manifest && manifest[name];
    return entry ? `${name}?v=${entry.crc}` : name;
  }

  const kCrcTable = (() => {
    const table = new Int32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c;
    }
    return table;
  })();
  function crc32(bytes) {
    let c = -1;
    for (let i = 0; i < bytes.length; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ((c ^ -1) >>> 0).toString(16).padStart(8, '0');
  }

  class LoadError extends Error {}

  async function readCounted(response, counted) {
    if (!response.body || !response.body.getReader) return new Uint8Array(await response.arrayBuffer());
    const reader = response.body.getReader();
    const chunks = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      length += value.length;
      counted(value.length);
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

  async function gunzip(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new window.DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  const canUnpack = typeof window.DecompressionStream === 'function';
  function transferSize(name) {
    const entry = manifest && manifest[name];
    if (!entry) return 0;
    return canUnpack && entry.packed ? entry.packedSize : entry.size;
  }

  async function fetchFile(name, counted) {
    const entry = manifest && manifest[name];
    const packed = !!(entry && entry.packed && canUnpack);
    const url = entry ? `${packed ? entry.packed : name}?v=${entry.crc}` : name;
    let response;
    try {
      response = await fetch(url);
    } catch (error) {
      throw new LoadError(`kavro: ${name} did not load: the connection failed (${error.message})`);
    }
    if (!response.ok) throw new LoadError(`kavro: ${name} did not load: ${response.status} ${response.statusText}`.trim());
    let bytes = await readCounted(response, counted);
    // A server may have unpacked it already (Content-Encoding): then it is plain.
    if (packed && bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b) {
      try {
        bytes = await gunzip(bytes);
      } catch (error) {
        throw new LoadError(`kavro: ${name} is damaged: its packed copy does not unpack (${error.message})`);
      }
    }
    if (entry && (bytes.length !== entry.size || crc32(bytes) !== entry.crc))
      throw new LoadError(`kavro: ${name} is damaged: ${bytes.length} bytes with checksum ${crc32(bytes)}, ` +
        `where the site was built with ${entry.size} bytes and checksum ${entry.crc}`);
    return bytes;
  }

  let loading = null;
  function load() {
    const names = kModuleFiles.concat(kDataFiles);
    const progress = kavro.progress;
    progress.total = names.reduce((sum, name) => sum + transferSize(name), 0);
    const bar = $('progress'), text = $('progress-text');
    const counted = (bytes) => {
      progress.done += bytes;
      if (progress.total > 0) bar.value = Math.min(1, progress.done / progress.total);
      text.textContent = progress.total > 0
        ? `loading ${(progress.done / 1e6).toFixed(2)} of ${(progress.total / 1e6).toFixed(2)} MB`
        : `loading ${(progress.done / 1e6).toFixed(2)} MB`;
    };
    counted(0);
    const files = {};
    const failures = [];
    loading = Promise.all(names.map((name) => fetchFile(name, counted).then((bytes) => {
      files[name] = bytes;
    }, (error) => {
      failures.push({ name, message: error instanceof LoadError ? error.message : `kavro: ${name}: ${error}` });
    }))).then(() => {
      const fatal = failures.filter((failure) => kModuleFiles.includes(failure.name));
      if (failures.length > 0) say(failures.map((failure) => failure.message).join('\n'), true);
      if (fatal.length > 0) {
        text.textContent = 'the program did not load, so the show cannot start';
        $('start').disabled = true;
        return null;
      }
      const factory = compileScript(files['kavro.js']);
      if (!factory) return null;
      kavro.loaded = true;
      body.classList.add('ready');
      text.textContent = 'ready';
      return { factory, files };
    });
    return loading;
  }

  function compileScript(bytes) {
    try {
      // The loader defines createKavro and nothing else.
      const factory = new Function(new TextDecoder().decode(bytes) + '\n;return createKavro;')();
      if (typeof factory !== 'function') throw new Error('no createKavro');
      return factory;
    } catch (error) {
      say(`kavro: kavro.js does not run here (${error.message})`, true);
      $('start').disabled = true;
      return null;
    }
  }

  // ---- Start: on a gesture (sound may start), a fresh instance of the
  // module with the data files in its file system, then main().
  let startRequested = false;
  function requestStart() {
    if (!options || !loading || (kavro.state !== 'start' && kavro.state !== 'ended')) return;
    kavro.requestedAt = performance.now();
    if (kavro.state === 'ended') {
      setState('start');
      kavro.exitCode = undefined;
      kavro.screenText = '';
      if (options.frameLog) kavro.frameLog = '';
    }
    if (!options.headless && !options.noAudio) prepareAudio();
    retrySound();
    if (startRequested) return;
    startRequested = true;
    setState('loading');
    $('start-hint').textContent = '';
    loading.then((loaded) => {
      if (loaded) run(loaded);
      else startRequested = false;
    });
  }

  function run(loaded) {
    const instance = {
      noInitialRun: true,
      wasmBinary: loaded.files['kavro.wasm'],
      print: (text) => console.log(text),
      printErr: (text) => {
        // The program's own lines to the viewer; the rest is for developers.
        if (/^kavro: /.test(text)) say(text);
        else console.warn(text);
      },
      onAbort: (what) => {
        say(`kavro: the program stopped: ${what}`, true);
        kavro.exitCode = kavro.exitCode === undefined ? 1 : kavro.exitCode;
        ended();
      },
    };
    loaded.factory(instance).then((module) => {
      for (const name of kDataFiles) {
        // A file that did not come is absent, and the show says so as on DOS.
        if (loaded.files[name]) module.FS.writeFile('/' + name, loaded.files[name]);
      }
      startRequested = false;
      retrace.count = -1;
      textScreen = true;
      setState('running');
      // The bar's player part comes back with the next show's first state.
      body.classList.remove('has-player');
      Object.assign(player, { inShow: false, paused: false, showMs: 0, totalMs: 0, overlay: '' });
      endMs = 0;
      showPlayButton(false, false);
      $('overlay').hidden = true;
      $('again').hidden = true;
      $('end').hidden = false;
      kavro.startedAt = performance.now();
      kavro.firstPictureAt = undefined;
      kavro.pictureTimes = [];
      canvas.focus({ preventScroll: true });
      if (!options.headless) {
        holdScreen(true);
        announceMedia();
        if ('mediaSession' in navigator) navigator.mediaSession.playbackState = 'playing';
      }
      showControls();
      try {
        module.callMain(programArguments(options));
      } catch (error) {
        if (!error || error.name !== 'ExitStatus') throw error;
      }
    }, (error) => {
      say(`kavro: the program did not start: ${error.message || error}`, true);
      startRequested = false;
      ended();
    });
  }

  let reducedMotion = false;

  function main() {
    // The module uses WebAssembly's vector instructions (every current browser has them).
    const kVectorProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10,
      1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function' ||
        !WebAssembly.validate(kVectorProbe)) {
      say('kavro: this browser has no WebAssembly (with vector instructions); the show needs a current browser');
      $('start').disabled = true;
      $('progress-text').textContent = 'this browser cannot run the show';
      setState('ended');
      return;
    }
    // #t=83.4 opens at that moment as ?t=83.4 does.
    const moment = /^#t=([^&]+)$/.exec(window.location.hash);
    const parsed = parseOptions(window.location.search + (moment ? (window.location.search ? '&' : '?') + 't=' + moment[1] : ''));
    if (parsed.error) {
      say(parsed.error);
      $('start').disabled = true;
      $('progress-text').textContent = 'the page options are not right';
      kavro.exitCode = 2;
      setState('ended');
      return;
    }
    options = parsed.options;
    if (options.frameLog) kavro.frameLog = '';
    reducedMotion = !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
    if (reducedMotion) $('reduced-motion').hidden = false;
    load();
    if (!options.headless && !options.noAudio && !(window.AudioContext || window.webkitAudioContext))
      say('kavro: this browser has no Web Audio; the show plays without sound');
    if (options.headless) {
      requestStart();  // nothing to hear: no gesture needed
    } else {
      measureRefresh();
      $('start').focus({ preventScroll: true });
    }
  }

  main();
})();
