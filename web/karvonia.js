// The page around the program: loads the WebAssembly machine and the site's files side by side,
// checks them, starts a run on a click (browsers let sound start only after a gesture), and
// serves the machine's sinks: frames onto the canvas at a whole-number scale, the card's line
// output to an AudioWorklet, the text screen into the <pre>, keys from the page's keyboard and
// from on-screen buttons, and the waits that give the browser its thread. When a run ends the
// last text screen stays on the picture and Play again starts a fresh one.
// window.karvonia holds the figures a visitor or a test may read.
'use strict';
(() => {
  const canvas = document.getElementById('canvas');
  const screenBox = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const startButton = document.getElementById('start');
  const statusLine = document.getElementById('status');
  const consolePre = document.getElementById('console');
  const keysBox = document.getElementById('keys');
  const context2d = canvas.getContext('2d', { alpha: false });

  const params = new URLSearchParams(location.search);
  // ?sound=s27 types s, 2, 7 at the prompt; ?sound=n types n. Letters and digits only.
  const cleanAnswer = (text) => (text || '').replace(/[^A-Za-z0-9]/g, '').slice(0, 8);
  let answer = cleanAnswer(params.get('sound'));

  const stats = {
    phase: 'loading',  // loading, ready, running, ended, failed
    error: null,
    exitCode: null,
    runs: 0,
    framesDrawn: 0,
    readyMs: null,       // from navigation start: program and data file loaded
    firstFrameMs: null,  // from navigation start, of the first run
    startedMs: null,     // the click
    busyMs: 0,           // main thread inside the program, between its waits
    waitMs: 0,           // main thread handed back to the browser
    waits: 0,
    machineMs: 0,        // the machine's clock at its last wait
    cardSamples: 0,      // line-output samples from the card
    keys: [],            // the on-screen keys offered now
    scale: null,         // the picture's size on the screen: { width, height, x, y } per pixel
    audio: { state: 'none', path: 'none', problem: null, sampleRate: 0, played: 0, consumed: 0,
      nonZero: 0, underruns: 0, depthMs: 0, trimmed: 0 },
    textScreens: [],     // of the current run
    dataFile: null,      // the program's facts of karvonia.dat: { name, bytes, tagOffset, tags }
  };
  window.karvonia = stats;

  function setStatus(text, isError = false) {
    statusLine.textContent = text;
    statusLine.classList.toggle('error', isError);
  }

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
  // stay short. Timers count whole milliseconds: a wait is rounded to the nearest one.
  const hop = new MessageChannel();
  const hopQueue = [];
  hop.port1.onmessage = () => hopQueue.shift()();
  function afterHop(fn) { hopQueue.push(fn); hop.port2.postMessage(0); }
  let lastWake = performance.now();
  function wait(ms, machineMs) {
    stats.machineMs = machineMs;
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
  // The canvas holds the picture at its own size (320x200, or 640x400 for the text screen); its
  // size on the screen is a whole number of device pixels per picture pixel on each axis, the
  // largest that fits the box with a pixel between 1 and 1.5 times as tall as wide (1.2 on a
  // 4:3 monitor), so every picture pixel covers the same area. A box too small for one device
  // pixel per picture pixel gets the picture smoothly scaled down instead.
  function integerFit(boxWidth, boxHeight, width, height) {
    let best = null;
    for (let x = 1; x * width <= boxWidth; ++x) {
      for (let y = x; y <= 1.5 * x && y * height <= boxHeight; ++y) {
        const area = x * y;
        const better = !best || area > best.x * best.y ||
          (area === best.x * best.y && Math.abs(y / x - 1.2) < Math.abs(best.y / best.x - 1.2));
        if (better) best = { x, y };
      }
    }
    return best;
  }
  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const boxWidth = Math.floor(screenBox.clientWidth * ratio);
    const boxHeight = Math.floor(screenBox.clientHeight * ratio);
    const fit = integerFit(boxWidth, boxHeight, canvas.width, canvas.height);
    let width;
    let height;
    if (fit) {
      width = canvas.width * fit.x;
      height = canvas.height * fit.y;
    } else {
      const shrink = Math.min(boxWidth / canvas.width, (boxHeight / canvas.height) / 1.2);
      width = Math.floor(canvas.width * shrink);
      height = Math.floor(canvas.height * shrink * 1.2);
    }
    // Centred on whole device pixels of the window, so that no pixel straddles two.
    const box = screenBox.getBoundingClientRect();
    const left = Math.round(box.left * ratio + (boxWidth - width) / 2) - box.left * ratio;
    const top = Math.round(box.top * ratio + (boxHeight - height) / 2) - box.top * ratio;
    canvas.classList.toggle('smooth', !fit);
    canvas.style.width = `${width / ratio}px`;
    canvas.style.height = `${height / ratio}px`;
    canvas.style.left = `${left / ratio}px`;
    canvas.style.top = `${top / ratio}px`;
    stats.scale = fit ? { width, height, x: fit.x, y: fit.y } : { width, height, x: null, y: null };
  }
  new ResizeObserver(fitCanvas).observe(screenBox);
  matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener('change', fitCanvas);

  // The machine's frames (70 a second) are kept as they come and the latest is put on the
  // canvas once per animation frame: the screen shows no more than that, and the browser does
  // a third less work than for every frame. Frames nobody sees are not drawn.
  let image = null;
  let presentPending = false;
  function present() {
    presentPending = false;
    if (!image) return;
    if (canvas.width !== image.width || canvas.height !== image.height) {
      canvas.width = image.width;
      canvas.height = image.height;
      fitCanvas();
    }
    context2d.putImageData(image, 0, 0);
    if (++stats.framesDrawn === 1) stats.firstFrameMs = performance.now();
  }
  function draw(rgba, width, height) {
    if (!image || image.width !== width || image.height !== height) image = new ImageData(width, height);
    image.data.set(rgba);
    if (!presentPending) {
      presentPending = true;
      requestAnimationFrame(present);
    }
  }

  // --- Sound ---------------------------------------------------------------------------------
  // An AudioWorklet runs the card's queue on the audio thread; where there is none (an older
  // browser, a page not served over https) a ScriptProcessor runs it here. Where Web Audio
  // cannot be had at all (no context, one that does not start within kResumeMs, neither node)
  // the show runs silent and the status line says why.
  const kResumeMs = 2000;
  let audioContext = null;
  let cardNode = null;
  let pageQueue = null;
  const within = (promise, ms, what) => Promise.race([promise, new Promise((resolve, reject) =>
    setTimeout(() => reject(new Error(`${what} did not finish within ${ms / 1000} s`)), ms))]);
  async function openAudio() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) throw new Error('this browser has no Web Audio');
    audioContext = new AudioContextClass({ latencyHint: 'interactive' });
    stats.audio.sampleRate = audioContext.sampleRate;
    const resumed = within(audioContext.resume(), kResumeMs, 'starting the sound');  // in the click
    resumed.catch(() => {});  // awaited below, unless the nodes fail first
    if (audioContext.audioWorklet && typeof AudioWorkletNode === 'function') {
      try {
        await within(audioContext.audioWorklet.addModule('karvonia-audio.js'), 5000, 'loading the sound');
        cardNode = new AudioWorkletNode(audioContext, 'karvonia-card',
          { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
        cardNode.port.onmessage = (event) => Object.assign(stats.audio, event.data);
        stats.audio.path = 'AudioWorklet';
      } catch (e) {
        console.warn('karvonia: no AudioWorklet:', e);
        cardNode = null;
      }
    }
    if (!cardNode && typeof audioContext.createScriptProcessor === 'function') {
      pageQueue = new KarvoniaCardQueue(audioContext.sampleRate);
      cardNode = audioContext.createScriptProcessor(1024, 0, 1);
      cardNode.onaudioprocess = (event) => {
        pageQueue.render(event.outputBuffer.getChannelData(0));
        Object.assign(stats.audio, pageQueue.figures());
      };
      stats.audio.path = 'ScriptProcessor';
    }
    if (!cardNode) throw new Error('this browser has neither AudioWorklet nor ScriptProcessor');
    cardNode.connect(audioContext.destination);
    await resumed;
    const track = () => { stats.audio.state = audioContext.state; };
    audioContext.onstatechange = track;
    track();
  }
  function closeAudio(problem) {
    try { audioContext?.close().catch(() => {}); } catch (e) { /* already closed */ }
    audioContext = null;
    cardNode = null;
    pageQueue = null;
    stats.audio.state = 'none';
    stats.audio.path = 'none';
    stats.audio.problem = String(problem?.message || problem);
  }
  // Readies the sound for a run; resolves in any case, without sound when it cannot be had.
  async function startAudio() {
    if (stats.audio.problem) return;  // failed once on this page: stays silent
    try {
      if (!audioContext) {
        await openAudio();
      } else {
        const resumed = within(audioContext.resume(), kResumeMs, 'starting the sound');
        resetQueue();
        await resumed;
      }
    } catch (e) {
      console.warn('karvonia: no sound:', e);
      closeAudio(e);
    }
  }
  function resetQueue() {
    if (pageQueue) pageQueue.reset();
    else cardNode?.port.postMessage({ reset: true });
  }
  function cardSound(samples16, rate) {
    stats.cardSamples += samples16.length;
    if (!cardNode) return;
    const samples = new Float32Array(samples16.length);
    for (let i = 0; i < samples16.length; ++i) samples[i] = samples16[i] / 32768;
    if (pageQueue) pageQueue.push(rate, samples);
    else cardNode.port.postMessage({ rate, samples }, [samples.buffer]);
  }
  // Back from a hidden tab the queue goes back to its target depth at once.
  function trimQueue() {
    if (pageQueue) pageQueue.trim();
    else cardNode?.port.postMessage({ trim: true });
  }
  document.addEventListener('visibilitychange', () => { if (!document.hidden) trimQueue(); });
  document.addEventListener('resume', trimQueue);  // a frozen page thawed

  // --- Keys ----------------------------------------------------------------------------------
  // Only the keys the program reads are taken from the page (letters, digits, Esc, Enter), and
  // only with no modifier but Shift; every other key, and any with Ctrl, Alt or Meta, keeps the
  // browser's meaning (Tab, scrolling, F5, Alt+Left...). Shift itself is passed on, unclaimed, so
  // that a capital is typed as on the PC. Usages are USB HID ones; the machine's host code turns
  // them into set-1 make and break codes.
  const kUsage = { Enter: 0x28, Escape: 0x29, NumpadEnter: 0x58 };
  for (let i = 0; i < 26; ++i) kUsage['Key' + String.fromCharCode(65 + i)] = 0x04 + i;
  for (let d = 1; d <= 9; ++d) kUsage['Digit' + d] = 0x1E + d - 1;
  kUsage.Digit0 = 0x27;
  const kShift = { ShiftLeft: 0xE1, ShiftRight: 0xE5 };

  let core = null;
  function onKey(event, down) {
    if (stats.phase !== 'running' || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.target instanceof HTMLElement && event.target.isContentEditable) return;
    const shift = kShift[event.code];
    if (shift !== undefined) {
      core._karvonia_key(shift, down ? 1 : 0);
      return;
    }
    const usage = kUsage[event.code];
    if (usage === undefined) return;
    event.preventDefault();
    core._karvonia_key(usage, down ? 1 : 0);
  }
  document.addEventListener('keydown', (e) => onKey(e, true));
  document.addEventListener('keyup', (e) => onKey(e, false));

  // On-screen keys: the machine says which keys the program takes at each moment ("s n esc",
  // digits, "esc" during the show, "enter" for any key); a tap types the key, held a tenth of a
  // second, as the key scripts do.
  const kKeyUsage = { esc: 0x29, enter: 0x28 };
  const kKeyLabel = { esc: 'Esc', enter: 'Enter' };
  const usageOf = (name) => kKeyUsage[name] ??
    (/^[a-z]$/.test(name) ? 0x04 + name.charCodeAt(0) - 97 : name === '0' ? 0x27 : 0x1E + Number(name) - 1);
  function tapKey(name) {
    if (stats.phase !== 'running') return;
    const usage = usageOf(name);
    core._karvonia_key(usage, 1);
    setTimeout(() => core._karvonia_key(usage, 0), 100);
  }
  function offerKeys(names) {
    stats.keys = names ? names.split(' ') : [];
    keysBox.replaceChildren(...stats.keys.map((name) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.key = name;
      button.textContent = kKeyLabel[name] || name;
      if (kKeyLabel[name]) button.classList.add('wide');
      button.addEventListener('click', () => tapKey(name));
      return button;
    }));
  }

  // --- Full screen -----------------------------------------------------------------------------
  // The picture and its keys on the whole screen; the button or a double click on the picture
  // switch.
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
    canvas.focus();
  }
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);

  // --- Loading ---------------------------------------------------------------------------------
  // Each step fetches and checks one of the site's files while the program loads, and resolves
  // with what to do with it once the program is there. Every step must succeed before Start is
  // offered; a step may leave out a file the site does not have, if the file is optional.
  class SiteError extends Error {}
  async function fetchFile(name) {
    let response;
    try {
      response = await fetch(name);
    } catch (e) {
      throw new SiteError(`${name}: could not be loaded (${e.message})`);
    }
    if (!response.ok) throw new SiteError(`${name}: HTTP ${response.status} ${response.statusText}`.trim());
    return new Uint8Array(await response.arrayBuffer());
  }
  // karvonia.dat is refused before the program starts when it is not the intro's data file: of
  // another size (a cut download, an error page served as the file) or without a module tag.
  // Its size and tags are the program's own (stats.dataFile), read from the program.
  async function loadDataFile() {
    const name = 'karvonia.dat';
    const bytes = await fetchFile(name);
    return (module) => {
      const facts = JSON.parse(module.ccall('karvonia_data_file_facts', 'string', [], []));
      stats.dataFile = facts;
      if (bytes.length !== facts.bytes) {
        throw new SiteError(`${name} is ${bytes.length} bytes; the intro's data file is ${facts.bytes} bytes`);
      }
      const tag = String.fromCharCode(...bytes.subarray(facts.tagOffset, facts.tagOffset + 4));
      if (!facts.tags.includes(tag)) {
        throw new SiteError(`${name} has no module tag (${facts.tags.join(', ')}) at byte ${facts.tagOffset}`);
      }
      module.FS.writeFile('/dos/' + name, bytes);
    };
  }
  // karvonia-texts.txt, when the site has one, replaces the show's texts (as karvonia --texts
  // does); a file that fails the checks is refused with their first message.
  async function loadTexts() {
    const name = 'karvonia-texts.txt';
    let bytes;
    try {
      bytes = await fetchFile(name);
    } catch (e) {
      if (/HTTP 404/.test(e.message)) return () => {};  // none: the built-in texts
      throw e;
    }
    return (module) => {
      module.FS.writeFile(name, bytes);
      const report = module.ccall('karvonia_use_texts', 'string', ['string'], [name]);
      if (report) {
        console.warn(report);
        const lines = report.split('\n');
        throw new SiteError(lines[0] + (lines.length > 1 ? ` (and ${lines.length - 1} more)` : ''));
      }
    };
  }
  const loadSteps = [loadDataFile(), loadTexts()];

  const corePromise = createKarvoniaCore({
    karvoniaWait: wait,
    karvoniaDraw: draw,
    karvoniaSound: cardSound,
    karvoniaTextRows: (bytes) => {
      const text = decodeText(bytes);
      stats.textScreens.push(text);
      consolePre.textContent += (consolePre.textContent ? '\n' : '') + text;
    },
    karvoniaKeys: offerKeys,
    karvoniaEnded: (code) => { stats.exitCode = code; },
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  }).catch((e) => { throw new SiteError(`karvonia-core.wasm: ${e.message || e}`); });

  function fail(error) {
    stats.phase = 'failed';
    stats.error = String(error?.message || error);
    setStatus('Error: ' + stats.error, true);
    startButton.hidden = false;
    startButton.disabled = true;
    startButton.textContent = 'Error';
    offerKeys('');
    if (!(error instanceof SiteError)) console.error(error);
  }

  Promise.all([corePromise, ...loadSteps]).then(([module, ...uses]) => {
    core = module;
    core.FS.mkdir('/dos');
    for (const use of uses) use(core);
    stats.phase = 'ready';
    stats.readyMs = performance.now();
    startButton.disabled = false;
    startButton.textContent = 'Empezar / Start';
    setStatus(answer ? 'Sonido / sound: ' + answer : 'Listo / ready');
  }).catch(fail);

  // --- Runs ----------------------------------------------------------------------------------
  async function run() {
    if (stats.phase !== 'ready' && stats.phase !== 'ended') return;
    stats.phase = 'running';
    stats.exitCode = null;
    stats.textScreens = [];
    ++stats.runs;
    stats.startedMs = performance.now();
    consolePre.textContent = '';
    startButton.hidden = true;
    canvas.focus();
    setStatus('En marcha / running');
    await startAudio();
    if (stats.audio.problem) setStatus('Sin sonido / no sound: ' + stats.audio.problem);
    const now = new Date();
    lastWake = performance.now();
    let code;
    try {
      code = await core.ccall('karvonia_run', 'number', ['string', 'number', 'number', 'number', 'number'],
        [answer, now.getHours(), now.getMinutes(), now.getSeconds(), Math.floor(now.getMilliseconds() / 10)],
        { async: true });
    } catch (e) {
      fail(e);
      return;
    }
    present();  // the last screen at once
    stats.exitCode = code;
    stats.phase = 'ended';
    setStatus('Fin / the end (' + code + ')' + (stats.audio.problem ? '; sin sonido / no sound' : ''));
    startButton.textContent = 'Otra vez / Play again';
    startButton.hidden = false;
    const context = audioContext;
    if (context) setTimeout(() => { if (stats.phase === 'ended') context.suspend().catch(() => {}); }, 500);
  }
  startButton.addEventListener('click', run);

  // The two answers as links: without the script they open the page with the answer; here they
  // start the show at once (the click lets the sound start).
  for (const link of document.querySelectorAll('a.answer')) {
    link.addEventListener('click', (event) => {
      if (stats.phase !== 'ready' && stats.phase !== 'ended') return;
      event.preventDefault();
      answer = cleanAnswer(link.dataset.answer);
      history.replaceState(null, '', link.href);
      run();
    });
  }
})();
