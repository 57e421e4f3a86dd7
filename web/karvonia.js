// The page around the program: loads the WebAssembly machine and karvonia.dat side by side,
// starts the run on a click (browsers let sound start only after a gesture), and serves the
// machine's sinks: frames onto the canvas, the card's bytes to an AudioWorklet, the text screen
// into the <pre>, keys from the page's keyboard, and the waits that give the browser its thread.
// window.karvonia holds the figures a visitor or a test may read.
'use strict';
(() => {
  const canvas = document.getElementById('canvas');
  const startButton = document.getElementById('start');
  const statusLine = document.getElementById('status');
  const consolePre = document.getElementById('console');
  const context2d = canvas.getContext('2d', { alpha: false });

  const params = new URLSearchParams(location.search);
  // ?sound=s27 types s, 2, 7 at the prompt; ?sound=n types n. Letters and digits only.
  const answer = (params.get('sound') || '').replace(/[^A-Za-z0-9]/g, '').slice(0, 8);

  const stats = {
    phase: 'loading',  // loading, ready, running, ended, failed
    error: null,
    exitCode: null,
    framesDrawn: 0,
    readyMs: null,       // from navigation start: program and data file loaded
    firstFrameMs: null,  // from navigation start
    startedMs: null,     // the click
    busyMs: 0,           // main thread inside the program, between its waits
    waitMs: 0,           // main thread handed back to the browser
    waits: 0,
    cardBytes: 0,
    audio: { state: 'none', path: 'none', sampleRate: 0, played: 0, consumed: 0, nonZero: 0, underruns: 0, depthMs: 0 },
    textScreens: [],
  };
  window.karvonia = stats;

  function setStatus(text) { statusLine.textContent = text; }

  // Code page 437 above 7Fh, for the text screen's bytes.
  const kCp437High =
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
  function decodeText(bytes) {
    let s = '';
    for (const b of bytes) s += b < 0x80 ? String.fromCharCode(b) : kCp437High[b - 0x80];
    return s;
  }

  // --- Waits ---------------------------------------------------------------------------------
  // A message hop gives the browser its thread for a moment; a timer set from a message task is
  // not clamped the way timers set from timers are (4 ms after a few levels), so short waits
  // stay short. Timers count whole milliseconds: a wait is rounded to the nearest one. Waking
  // earlier costs the page a spin of hops for the rest; waking later makes the show miss
  // retraces (both measured with the browser test).
  const hop = new MessageChannel();
  const hopQueue = [];
  hop.port1.onmessage = () => hopQueue.shift()();
  function afterHop(fn) { hopQueue.push(fn); hop.port2.postMessage(0); }
  let lastWake = performance.now();
  function wait(ms) {
    return new Promise((resolve) => {
      const begin = performance.now();
      stats.busyMs += begin - lastWake;
      ++stats.waits;
      const wake = () => {
        lastWake = performance.now();
        stats.waitMs += lastWake - begin;
        resolve();
      };
      const delay = Math.round(ms);
      if (delay <= 0) afterHop(wake);
      else afterHop(() => setTimeout(wake, delay));
    });
  }

  // --- Frames --------------------------------------------------------------------------------
  let image = null;
  function draw(rgba, width, height) {
    // A hidden page's timers are slowed down and the machine catches up in bursts when it is
    // shown again: frames nobody sees are not drawn.
    if (document.hidden && stats.framesDrawn > 0) return;
    if (!image || image.width !== width || image.height !== height) {
      canvas.width = width;
      canvas.height = height;
      image = context2d.createImageData(width, height);
    }
    image.data.set(rgba);
    context2d.putImageData(image, 0, 0);
    if (++stats.framesDrawn === 1) stats.firstFrameMs = performance.now();
  }

  // --- Sound ---------------------------------------------------------------------------------
  // An AudioWorklet runs the card's queue on the audio thread; where there is none (an older
  // browser, a page not served over https) a ScriptProcessor runs it here.
  let audioContext = null;
  let cardNode = null;
  let pageQueue = null;
  async function startAudio() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) return;
    audioContext = new AudioContextClass({ latencyHint: 'interactive' });
    stats.audio.sampleRate = audioContext.sampleRate;
    const resumed = audioContext.resume();  // inside the click, before any await
    try {
      if (audioContext.audioWorklet) {
        await audioContext.audioWorklet.addModule('karvonia-audio.js');
        cardNode = new AudioWorkletNode(audioContext, 'karvonia-card',
          { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
        cardNode.port.onmessage = (event) => Object.assign(stats.audio, event.data);
        stats.audio.path = 'AudioWorklet';
      } else {
        pageQueue = new KarvoniaCardQueue(audioContext.sampleRate);
        cardNode = audioContext.createScriptProcessor(1024, 0, 1);
        cardNode.onaudioprocess = (event) => {
          pageQueue.render(event.outputBuffer.getChannelData(0));
          Object.assign(stats.audio, pageQueue.figures());
        };
        stats.audio.path = 'ScriptProcessor';
      }
      cardNode.connect(audioContext.destination);
    } catch (e) {
      console.warn('karvonia: no sound:', e);
      cardNode = null;
      pageQueue = null;
    }
    await resumed;
    const track = () => { stats.audio.state = audioContext.state; };
    audioContext.onstatechange = track;
    track();
  }
  function cardBytes(bytes, rate) {
    stats.cardBytes += bytes.length;
    if (!cardNode) return;
    const samples = new Float32Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i) samples[i] = (bytes[i] - 128) / 128;
    if (pageQueue) pageQueue.push(rate, samples);
    else cardNode.port.postMessage({ rate, samples }, [samples.buffer]);
  }

  // --- Keys ----------------------------------------------------------------------------------
  // KeyboardEvent.code to the USB HID usage of the key; the machine's host code turns usages
  // into set-1 make and break codes. F11 and F12 stay the browser's.
  const kUsage = {
    Enter: 0x28, Escape: 0x29, Backspace: 0x2A, Tab: 0x2B, Space: 0x2C, Minus: 0x2D, Equal: 0x2E,
    BracketLeft: 0x2F, BracketRight: 0x30, Backslash: 0x31, Semicolon: 0x33, Quote: 0x34,
    Backquote: 0x35, Comma: 0x36, Period: 0x37, Slash: 0x38, CapsLock: 0x39,
    Insert: 0x49, Home: 0x4A, PageUp: 0x4B, Delete: 0x4C, End: 0x4D, PageDown: 0x4E,
    ArrowRight: 0x4F, ArrowLeft: 0x50, ArrowDown: 0x51, ArrowUp: 0x52, NumpadEnter: 0x58,
    ControlLeft: 0xE0, ShiftLeft: 0xE1, AltLeft: 0xE2, ControlRight: 0xE4, ShiftRight: 0xE5, AltRight: 0xE6,
  };
  for (let i = 0; i < 26; ++i) kUsage['Key' + String.fromCharCode(65 + i)] = 0x04 + i;
  for (let d = 1; d <= 9; ++d) kUsage['Digit' + d] = 0x1E + d - 1;
  kUsage.Digit0 = 0x27;
  for (let f = 1; f <= 10; ++f) kUsage['F' + f] = 0x3A + f - 1;
  for (let d = 1; d <= 9; ++d) kUsage['Numpad' + d] = 0x59 + d - 1;
  kUsage.Numpad0 = 0x62;

  let core = null;
  function onKey(event, down) {
    if (stats.phase !== 'running' || event.ctrlKey || event.metaKey) return;
    const usage = kUsage[event.code];
    if (usage === undefined) return;
    event.preventDefault();
    core._karvonia_key(usage, down ? 1 : 0);
  }
  document.addEventListener('keydown', (e) => onKey(e, true));
  document.addEventListener('keyup', (e) => onKey(e, false));

  // --- Start ---------------------------------------------------------------------------------
  // Full screen shows the picture alone; the button or a double click on the picture switch.
  function toggleFullscreen() {
    const screen = document.getElementById('screen');
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (screen.requestFullscreen) screen.requestFullscreen().catch(() => {});
    canvas.focus();
  }
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);

  const dataFile = fetch('karvonia.dat').then((response) => {
    if (!response.ok) throw new Error('karvonia.dat: HTTP ' + response.status);
    return response.arrayBuffer();
  });
  const corePromise = createKarvoniaCore({
    karvoniaWait: wait,
    karvoniaDraw: draw,
    karvoniaAudio: cardBytes,
    karvoniaTextRows: (bytes) => {
      const text = decodeText(bytes);
      stats.textScreens.push(text);
      consolePre.textContent += (consolePre.textContent ? '\n' : '') + text;
    },
    karvoniaEnded: (code) => {
      stats.exitCode = code;
      stats.phase = 'ended';
      setStatus('Fin / the end (' + code + ')');
      if (audioContext) setTimeout(() => audioContext.suspend(), 500);
    },
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  });

  function fail(error) {
    stats.phase = 'failed';
    stats.error = String(error);
    setStatus('Error: ' + error);
    startButton.textContent = 'Error';
  }

  Promise.all([corePromise, dataFile]).then(([module, data]) => {
    core = module;
    core.FS.mkdir('/dos');
    core.FS.writeFile('/dos/karvonia.dat', new Uint8Array(data));
    stats.phase = 'ready';
    stats.readyMs = performance.now();
    startButton.disabled = false;
    startButton.textContent = 'Empezar / Start';
    setStatus(answer ? 'Sonido / sound: ' + answer : 'Listo / ready');
  }).catch(fail);

  startButton.addEventListener('click', async () => {
    if (stats.phase !== 'ready') return;
    stats.phase = 'running';
    stats.startedMs = performance.now();
    startButton.remove();
    canvas.focus();
    await startAudio();
    setStatus('En marcha / running');
    const now = new Date();
    lastWake = performance.now();
    core.ccall('karvonia_run', 'number', ['string', 'number', 'number', 'number', 'number'],
      [answer, now.getHours(), now.getMinutes(), now.getSeconds(), Math.floor(now.getMilliseconds() / 10)],
      { async: true }).catch(fail);
  });
})();
