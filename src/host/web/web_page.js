// The page half of kavro's browser host: the start screen, the page options,
// the data files, the canvas, the keys, fullscreen and Web Audio. The
// module (kavro.js, kavro.wasm) calls the kavroPage functions below.
'use strict';

(function () {
  const kDataFiles = ['kavro.flb', 'kvpart1.xm', 'kvpart2.xm'];
  // Page options and whether each takes a value.
  const kPageOptions = { headless: false, 'frame-log': false, 'no-audio': false, switches: true, sync: true };
  const kKnownOptions = 'known: headless, frame-log, no-audio, switches=/200+/VS, sync=heard|screen';

  const canvas = document.getElementById('screen');
  const context2d = canvas.getContext('2d', { alpha: false });
  const messageLine = document.getElementById('message');
  const kavro = (window.kavro = { state: 'start', exitCode: undefined, screenText: '' });

  function say(text) {
    messageLine.textContent = text;
    console.warn(text);
  }

  // ---- Page options, strictly: an unknown one stops the page with one line.
  function parseOptions(search) {
    const options = { headless: false, frameLog: false, noAudio: false, sync: '', switches: [] };
    for (const [name, value] of new URLSearchParams(search)) {
      if (!Object.prototype.hasOwnProperty.call(kPageOptions, name))
        return { error: `kavro: unknown page option '${name}' (${kKnownOptions})` };
      if (kPageOptions[name] && value === '')
        return { error: `kavro: page option '${name}' needs a value, e.g. ?switches=/200+/VS` };
      if (!kPageOptions[name] && value !== '')
        return { error: `kavro: page option '${name}' takes no value` };
      if (name === 'headless') options.headless = true;
      if (name === 'frame-log') options.frameLog = true;
      if (name === 'no-audio') options.noAudio = true;
      if (name === 'sync') {
        if (value !== 'heard' && value !== 'screen')
          return { error: `kavro: page option 'sync' wants heard or screen, not '${value}'` };
        options.sync = value;
      }
      // "+" in a query is a space already; both separate switches.
      if (name === 'switches') options.switches.push(...value.split(/[\s+]+/).filter((s) => s !== ''));
    }
    return { options };
  }

  function programArguments(options) {
    const args = [];
    if (options.headless) args.push('--headless');
    if (options.noAudio) args.push('--no-audio');
    if (options.frameLog) args.push('--frame-log=page');
    if (options.sync) args.push('--sync=' + options.sync);
    return args.concat(['--'], options.switches);
  }

  // ---- The canvas.
  let picture = null;

  function drawPicture(rgba, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      picture = null;
    }
    if (!picture) picture = context2d.createImageData(width, height);
    picture.data.set(rgba);
    context2d.putImageData(picture, 0, 0);
  }

  function drawNotice(lines) {
    canvas.width = 720;
    canvas.height = 400;
    picture = null;
    context2d.fillStyle = '#000';
    context2d.fillRect(0, 0, 720, 400);
    context2d.fillStyle = '#aaaaaa';
    context2d.font = '16px monospace';
    context2d.textAlign = 'center';
    context2d.textBaseline = 'middle';
    lines.forEach((line, i) => context2d.fillText(line, 360, 200 + (i - (lines.length - 1) / 2) * 24));
    context2d.textAlign = 'start';
  }

  // ---- Fullscreen: the button, F11 and a double-click.
  function toggleFullscreen() {
    const stage = document.getElementById('stage');
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => say('kavro: the browser refused fullscreen'));
  }
  document.getElementById('fullscreen').addEventListener('click', (event) => {
    event.stopPropagation();
    toggleFullscreen();
  });
  canvas.addEventListener('dblclick', toggleFullscreen);

  // ---- Keys: browser key codes as the PC keyboard's scan codes.
  const kScanCodes = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0a, Digit0: 0x0b, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e,
    Tab: 0x0f, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
    KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c,
    ControlLeft: 0x1d, ControlRight: 0x1d, KeyA: 0x1e, KeyS: 0x1f, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22,
    KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29,
    ShiftLeft: 0x2a, Backslash: 0x2b, KeyZ: 0x2c, KeyX: 0x2d, KeyC: 0x2e, KeyV: 0x2f, KeyB: 0x30,
    KeyN: 0x31, KeyM: 0x32, Comma: 0x33, Period: 0x34, Slash: 0x35, ShiftRight: 0x36,
    NumpadMultiply: 0x37, AltLeft: 0x38, AltRight: 0x38, Space: 0x39, CapsLock: 0x3a, F1: 0x3b,
    F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
    Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, NumpadSubtract: 0x4a, ArrowLeft: 0x4b, ArrowRight: 0x4d,
    NumpadAdd: 0x4e, End: 0x4f, ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
    NumpadEnter: 0x1c, F12: 0x58,
  };
  const kControlAscii = { Escape: 27, Enter: 13, NumpadEnter: 13, Tab: 9, Backspace: 8 };
  const keys = [];

  function keyEvent(event, pressed) {
    if (event.code === 'F11') {
      if (pressed) toggleFullscreen();
      event.preventDefault();
      return;
    }
    if (kavro.state === 'start') {
      if (pressed && !event.ctrlKey && !event.metaKey && !event.altKey) {
        event.preventDefault();
        start();
      }
      return;
    }
    if (kavro.state !== 'running' || event.ctrlKey || event.metaKey) return;
    const scan = kScanCodes[event.code];
    if (scan === undefined) return;
    event.preventDefault();
    let ascii = kControlAscii[event.code] || 0;
    if (!ascii && event.key.length === 1 && event.key.charCodeAt(0) < 0x80) ascii = event.key.charCodeAt(0);
    keys.push((pressed ? 0x10000 : 0) | (scan << 8) | ascii);
  }
  window.addEventListener('keydown', (event) => keyEvent(event, true));
  window.addEventListener('keyup', (event) => keyEvent(event, false));
  canvas.addEventListener('click', () => {
    if (kavro.state === 'start') start();
  });

  // ---- Waiting: the module hands the thread back here. A message task
  // wakes it, so a long run of short waits is not slowed to the browser's
  // nested-timer minimum.
  const wakeChannel = new MessageChannel();
  let sleeper = null;
  wakeChannel.port1.onmessage = () => {
    const wakeUp = sleeper;
    sleeper = null;
    try {
      if (wakeUp) wakeUp();
    } catch (error) {
      // The program's end leaves the module this way; anything else is news.
      if (!error || error.name !== 'ExitStatus') throw error;
    }
  };
  function sleep(milliseconds, wakeUp) {
    sleeper = wakeUp;
    if (milliseconds <= 0) wakeChannel.port2.postMessage(0);
    else setTimeout(() => wakeChannel.port2.postMessage(0), Math.ceil(milliseconds));
  }

  // ---- Web Audio: the module mixes ahead; the queue lives in a worklet
  // (or, without one, in a ScriptProcessor here); what is heard now comes
  // from the audio context's own clock.
  let audio = null;

  async function prepareAudio() {
    const AudioContextType = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextType) {
      say('kavro: this browser has no Web Audio; the show plays without sound');
      return;
    }
    let context;
    try {
      context = new AudioContextType({ sampleRate: 44100, latencyHint: 'interactive' });
    } catch (error) {
      context = new AudioContextType();
    }
    const resumed = context.resume();
    const state = { context, node: null, queue: null, anchor: null, heard: 0, open: false };
    if (context.audioWorklet && window.AudioWorkletNode) {
      try {
        await context.audioWorklet.addModule('web_audio_worklet.js');
        state.node = new AudioWorkletNode(context, 'kavro-output', { numberOfInputs: 0, outputChannelCount: [2] });
        state.node.port.onmessage = (event) => {
          if (state.open) state.anchor = event.data;
        };
      } catch (error) {
        console.warn(`kavro: no AudioWorklet (${error}); a ScriptProcessor plays instead`);
        state.node = null;
      }
    }
    if (!state.node) scriptProcessorOutput(state);
    state.node.connect(context.destination);
    await resumed.catch(() => {});
    audio = state;
    kavro.audio = { sampleRate: context.sampleRate, worklet: !state.queue };
  }

  function scriptProcessorOutput(state) {
    const node = state.context.createScriptProcessor(2048, 0, 2);
    state.queue = { blocks: [], offset: 0, played: 0 };
    node.onaudioprocess = (event) => {
      const q = state.queue;
      const left = event.outputBuffer.getChannelData(0), right = event.outputBuffer.getChannelData(1);
      const playedBefore = q.played;
      let i = 0;
      while (i < left.length && q.blocks.length > 0) {
        const block = q.blocks[0];
        const n = Math.min(left.length - i, block.length / 2 - q.offset);
        for (let k = 0; k < n; ++k) {
          left[i + k] = block[2 * (q.offset + k)] / 32768;
          right[i + k] = block[2 * (q.offset + k) + 1] / 32768;
        }
        i += n;
        q.offset += n;
        q.played += n;
        if (q.offset * 2 >= block.length) {
          q.blocks.shift();
          q.offset = 0;
        }
      }
      left.fill(0, i);
      right.fill(0, i);
      if (state.open && q.played > playedBefore)
        state.anchor = { played: playedBefore, frame: Math.round(event.playbackTime * state.context.sampleRate) };
    };
    state.node = node;
  }

  function resetQueue() {
    if (!audio) return;
    if (audio.queue) audio.queue = { blocks: [], offset: 0, played: 0 };
    else audio.node.port.postMessage({ reset: true });
    audio.anchor = null;
    audio.heard = 0;
  }

  function audioOpen(rate) {
    if (!audio || audio.context.state !== 'running') return 0;
    if (rate !== audio.context.sampleRate) {
      say(`kavro: the browser plays sound at ${audio.context.sampleRate} Hz; at ${rate} Hz the show runs without sound`);
      return 0;
    }
    resetQueue();
    audio.open = true;
    return 1;
  }

  function audioPush(block) {
    if (!audio || !audio.open) return;
    if (audio.queue) audio.queue.blocks.push(block);
    else audio.node.port.postMessage(block, [block.buffer]);
  }

  // The frame of the module's sound the listener hears now.
  function audioHeard() {
    if (!audio || !audio.open || !audio.anchor) return 0;
    const context = audio.context;
    let now;
    const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
    if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0) {
      now = stamp.contextTime + Math.max(0, performance.now() - stamp.performanceTime) / 1000;
    } else {
      now = context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
    }
    const heard = audio.anchor.played + (now * context.sampleRate - audio.anchor.frame);
    audio.heard = Math.max(audio.heard, heard);  // what was heard stays heard
    return audio.heard;
  }

  function audioClose() {
    if (!audio) return;
    resetQueue();
    audio.open = false;
  }

  // ---- The module's side.
  window.kavroPage = {
    sleep,
    nextKey: () => (keys.length > 0 ? keys.shift() : -1),
    drawPicture,
    screenText: (text) => {
      kavro.screenText = text;
    },
    frameLog: (text) => {
      kavro.frameLog += text;
    },
    standardOutput: (text) => console.log(text.replace(/\r?\n$/, '')),
    exit: (code) => {
      kavro.exitCode = code;
      kavro.state = 'ended';
      kavro.endedAt = performance.now();
      audioClose();
    },
    audioOpen,
    audioPush,
    audioHeard,
    audioClose,
  };

  // ---- Start: data files into the module's file system, then main().
  let moduleReady = null;
  let options = null;

  function loadModule() {
    moduleReady = new Promise((resolve, reject) => {
      window.Module = {
        noInitialRun: true,
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
        onRuntimeInitialized: () => resolve(window.Module),
        onAbort: (what) => {
          say(`kavro: the program stopped: ${what}`);
          kavro.exitCode = kavro.exitCode === undefined ? 1 : kavro.exitCode;
          kavro.state = 'ended';
        },
      };
      const script = document.createElement('script');
      script.src = 'kavro.js';
      script.onerror = () => reject(new Error('kavro.js did not load'));
      document.body.appendChild(script);
    });
  }

  function fetchData(name) {
    return fetch(name, { cache: 'no-cache' })
      .then((response) => {
        if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
        return response.arrayBuffer();
      })
      .then((bytes) => ({ name, bytes: new Uint8Array(bytes) }), (error) => ({ name, error }));
  }

  async function start() {
    if (kavro.state !== 'start') return;
    kavro.state = 'loading';
    drawNotice(['loading...']);
    const sound = options.headless || options.noAudio ? Promise.resolve() : prepareAudio();
    let files, module;
    try {
      [, files, module] = await Promise.all([sound, Promise.all(kDataFiles.map(fetchData)), moduleReady]);
    } catch (error) {
      say(`kavro: ${error.message}`);
      kavro.state = 'ended';
      return;
    }
    for (const file of files) {
      // A file that did not come is absent, and the show says so as on DOS.
      if (file.error) console.warn(`kavro: ${file.name} did not load: ${file.error.message}`);
      else module.FS.writeFile('/' + file.name, file.bytes);
    }
    kavro.state = 'running';
    kavro.startedAt = performance.now();
    canvas.focus();
    module.callMain(programArguments(options));
  }

  function main() {
    // The module uses WebAssembly's vector instructions (every current browser has them).
    const kVectorProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10,
      1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function' ||
        !WebAssembly.validate(kVectorProbe)) {
      drawNotice(['This browser cannot run WebAssembly,', 'so the show cannot play here.']);
      say('kavro: this browser has no WebAssembly (with vector instructions); the show needs a current browser');
      kavro.state = 'ended';
      return;
    }
    const parsed = parseOptions(window.location.search);
    if (parsed.error) {
      drawNotice(['The page options are not right:', 'see the line below.']);
      say(parsed.error);
      kavro.exitCode = 2;
      kavro.state = 'ended';
      return;
    }
    options = parsed.options;
    if (options.frameLog) kavro.frameLog = '';
    loadModule();
    if (!options.headless && !options.noAudio && !(window.AudioContext || window.webkitAudioContext))
      say('kavro: this browser has no Web Audio; the show plays without sound');
    if (options.headless) {
      start();  // nothing to hear: no gesture needed
    } else {
      drawNotice(['KAVRO', '', 'click or press a key to start', '', 'Esc ends the show - F11 or double-click: fullscreen']);
    }
  }

  main();
})();
