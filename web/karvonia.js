// The page around the program: loads the WebAssembly machine and the site's files side by side,
// checks them, starts a run on a click (browsers let sound start only after a gesture), and
// serves the machine's sinks: frames onto the canvas at a whole-number scale, the card's line
// output to an AudioWorklet, the text screen into the <pre>, keys from the page's keyboard and
// from on-screen buttons, and the waits that give the browser its thread. The machine runs in
// a worker that owns the canvas where the browser has them, on the page's thread elsewhere.
// When a run ends the last text screen stays on the picture and Play again starts a fresh one.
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
  const promptLine = document.getElementById('prompt');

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
    // The machine's thread (the worker or the page's), a quarter of a second behind:
    busyMs: 0,           // inside the program, between its waits; of that:
    frameMs: 0,          //   the frames: made, compared and copied for the canvas
    soundMs: 0,          //   the sound: through the line output and handed to the audio thread
    presentMs: 0,        // putting the changed rows on the canvas (outside the program)
    rowsDrawn: 0,        // picture rows put on the canvas
    waitMs: 0,           // handed back to the browser
    waits: 0,
    frameWaits: 0,       //   of them ended at an animation frame (the page shown)
    machineMs: 0,        // the machine's clock at its last wait
    cardSamples: 0,      // line-output samples from the card
    keys: [],            // the on-screen keys offered now
    keysArmed: false,    // and taken: a tap is ignored for kArmMs after they change
    question: '',        // the question the program waits at, as shown under the picture
    titleOn: false,      // the show's title is on: an Esc ends the show after it
    escDuringTitle: false,
    scale: null,         // the picture's size on the screen: { width, height, x, y } per pixel
    picture: { width: canvas.width, height: canvas.height },  // its own size
    thread: null,        // where the machine runs and the canvas is drawn: 'worker' or 'page'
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

  // --- The machine's thread ----------------------------------------------------------------
  // The WebAssembly machine runs in a worker that owns the canvas (an OffscreenCanvas) where the
  // browser has them: it waits, draws the changed rows itself and feeds the audio thread
  // directly, and the page's thread only forwards keys and taps and shows what the machine
  // says (the text screen, the keys and question it offers, its figures). A canvas drawn from
  // the page's thread is drawn through the page's own frame (style, layout, paint) 60 times a
  // second, one drawn from a worker goes to the compositor without it, and the machine's waits
  // and frames no longer share the thread with the page. Where there is no OffscreenCanvas or
  // worker (or with ?paint-here) the same code runs on the page's thread. Both talk through the
  // same messages: machineSide (below) takes the page's, and posts its own with `post`.
  //
  // machineSide and makePainter are also the worker's source (their text), so they use nothing
  // from around them.

  // The machine's frames (70 a second) are kept as they come and the latest is put on the
  // canvas once per animation frame: the screen shows no more than that, and the browser does
  // a third less work than for every frame. Frames nobody sees are not drawn. Only the rows
  // that changed since the canvas was last drawn are copied and put on it (the program sends
  // the runs of changed rows of each frame, and their pixels).
  function makePainter(canvas, figures, requestFrame) {
    const context2d = canvas.getContext('2d', { alpha: false });
    let image = null;
    let dirty = null;  // per row of `image`: changed since the canvas was drawn
    let pending = false;
    function present() {
      pending = false;
      if (!image) return;
      const begin = performance.now();
      if (canvas.width !== image.width || canvas.height !== image.height) {
        canvas.width = image.width;
        canvas.height = image.height;
        dirty.fill(1);  // a new size clears the canvas
      }
      for (let y = 0; y < image.height;) {
        if (!dirty[y]) { ++y; continue; }
        let end = y + 1;
        while (end < image.height && dirty[end]) ++end;
        context2d.putImageData(image, 0, 0, 0, y, image.width, end - y);
        figures.rowsDrawn += end - y;
        y = end;
      }
      dirty.fill(0);
      figures.presentMs += performance.now() - begin;
      if (++figures.framesDrawn === 1) figures.firstFrameAt = performance.timeOrigin + performance.now();
    }
    // The changed runs of rows ([first, end) pairs in `spans`) of the whole picture `rgba`.
    function take(width, height, spans, rgba) {
      if (!image || image.width !== width || image.height !== height) {
        image = new ImageData(width, height);
        dirty = new Uint8Array(height);
      }
      const stride = width * 4;
      for (let i = 0; i < spans.length; i += 2) {
        const from = spans[i] * stride;
        const to = spans[i + 1] * stride;
        image.data.set(rgba.subarray(from, to), from);
        dirty.fill(1, spans[i], spans[i + 1]);
      }
      if (!pending) {
        pending = true;
        requestFrame(present);
      }
    }
    const read = () => context2d.getImageData(0, 0, canvas.width, canvas.height);
    return { take, present, read };
  }

  // The machine: the WebAssembly program with its sinks (waits, frames, sound, text screen,
  // keys offered), driven by the page's messages:
  //   start { wasm }                  the compiled program (a WebAssembly.Module)
  //   call { name, returnType, argTypes, args }, writeFile { path, bytes }, read, run { args }
  //                                   each answered by result { id, result | error }
  //   key { usage, down }, sound { port | page | none }
  // and posting its own: figures, picture { width, height }, text { bytes }, keys { names,
  // question, titleOn }, ended { code }, want-sound, samples { rate, samples }, print.
  function machineSide(makePainter, { canvas, requestFrame, frameClock, post }) {
    const figures = {
      busyMs: 0, frameMs: 0, soundMs: 0, presentMs: 0, waitMs: 0, waits: 0, frameWaits: 0, machineMs: 0,
      rowsDrawn: 0, framesDrawn: 0, firstFrameAt: null, cardSamples: 0,
    };
    const painter = makePainter(canvas, figures, requestFrame);
    const postFigures = () => post({ kind: 'figures', figures: { ...figures } });
    let core = null;

    // Waits. While the picture is on the screen a wait ends at an animation frame, the moment
    // the screen takes the picture, and tells the machine how far it may run on without waiting:
    // to the next frame. The machine then wakes once a frame (at 60 Hz: fewer than its 70
    // retraces), in the frame's own task, with no timer between; its clock is at most a frame
    // ahead of the page's, which the audio queue's 80 ms take in their stride. A hidden page has
    // no animation frames, nor has a thread without them: there a wait is a timer, and a page
    // that hides ends the wait for a frame at once. A frame later than kFrameLateMs past a
    // wait's end is not waited for either (the figures' own timer looks).
    // A message hop gives the browser the thread for a moment; a timer set from a message task
    // is not clamped the way timers set from timers are (4 ms after a few levels), so short
    // waits stay short. A wait of the clamp's length or more needs no hop, and one task a wait
    // is less work than two. Timers count whole milliseconds and never fire early: a wait is
    // rounded up, since one rounded down woke before its moment and took a second wait, a hop,
    // to reach it. The machine takes its retrace polls at their moments all the same.
    const kTimerClampMs = 4;
    const kFrameLateMs = 100;
    const hop = new MessageChannel();
    const hopQueue = [];
    hop.port1.onmessage = () => hopQueue.shift()();
    function afterHop(fn) { hopQueue.push(fn); hop.port2.postMessage(0); }
    let framesCome = frameClock;  // animation frames come (frameClock, and the page is shown)
    let frameMs = 1000 / 60;      // between two of them, as measured
    let lastFrameAt = null;
    let frameWait = null;  // { end, wake } of the wait for a frame, while there is one
    const endFrameWait = (lateMs) => {
      if (frameWait && performance.now() > frameWait.end + lateMs) frameWait.wake(-1);
    };
    setInterval(() => {
      postFigures();
      endFrameWait(kFrameLateMs);
    }, 250);
    function timer(delay, fn) {
      if (delay >= kTimerClampMs) setTimeout(fn, delay);
      else afterHop(() => setTimeout(fn, delay));
    }
    let lastWake = performance.now();
    function wait(ms, machineMs) {
      figures.machineMs = machineMs;
      return new Promise((resolve) => {
        const begin = performance.now();
        figures.busyMs += begin - lastWake;
        ++figures.waits;
        let woken = false;
        const wake = (leadMs) => {
          if (woken) return;
          woken = true;
          frameWait = null;
          lastWake = performance.now();
          figures.waitMs += lastWake - begin;
          resolve(leadMs);
        };
        const delay = Math.ceil(ms);
        if (delay <= 0) {
          afterHop(() => wake(-1));
        } else if (!framesCome) {
          timer(delay, () => wake(-1));
        } else {
          const end = begin + ms;
          frameWait = { end, wake };
          const onFrame = (at) => {
            if (woken) return;
            const interval = lastFrameAt === null ? 0 : at - lastFrameAt;
            if (interval > 0 && interval < 3 * frameMs) frameMs = Math.min(34, Math.max(4, frameMs + (interval - frameMs) / 8));
            lastFrameAt = at;
            if (end > performance.now() + frameMs) {
              requestFrame(onFrame);
              return;
            }
            ++figures.frameWaits;
            wake(frameMs);
          };
          requestFrame(onFrame);
        }
      });
    }

    let pictureWidth = 0;
    let pictureHeight = 0;
    function draw(rgba, width, height, spans, madeMs) {
      const begin = performance.now();
      if (width !== pictureWidth || height !== pictureHeight) {
        pictureWidth = width;
        pictureHeight = height;
        post({ kind: 'picture', width, height });
      }
      painter.take(width, height, spans, rgba);
      figures.frameMs += madeMs + performance.now() - begin;
    }

    // The card's line output (a copy of the program's, -1 to 1), to the audio thread's queue (a port to the AudioWorklet), or to
    // the page's own queue (a ScriptProcessor); until the page has either, the first samples
    // of a run ask it for sound (a show whose sound was answered at the program's prompt).
    let sound = null;
    let askedForSound = false;
    function cardSound(samples, rate, madeMs) {
      const begin = performance.now();
      figures.cardSamples += samples.length;
      if (sound) {
        sound(rate, samples);
      } else if (!askedForSound) {
        askedForSound = true;
        post({ kind: 'want-sound' });
      }
      figures.soundMs += madeMs + performance.now() - begin;
    }

    const handlers = {
      async start({ wasm }) {
        core = await createKarvoniaCore({
          instantiateWasm: (imports, done) => {
            WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
            return {};
          },
          karvoniaWait: wait,
          karvoniaDraw: draw,
          karvoniaSound: cardSound,
          karvoniaTextRows: (bytes) => post({ kind: 'text', bytes }),
          karvoniaKeys: (names, question, titleOn) => post({ kind: 'keys', names, question, titleOn }),
          karvoniaEnded: (code) => post({ kind: 'ended', code }),
          print: (text) => post({ kind: 'print', text }),
          printErr: (text) => post({ kind: 'print', text, error: true }),
        });
        core.FS.mkdir('/dos');
      },
      call: ({ name, returnType, argTypes, args }) => core.ccall(name, returnType, argTypes, args),
      writeFile: ({ path, bytes }) => { core.FS.writeFile(path, bytes); },
      read: () => painter.read(),
      async run({ args }) {
        askedForSound = false;
        lastWake = performance.now();
        const code = await core.ccall('karvonia_run', 'number',
          ['string', 'number', 'number', 'number', 'number'], args, { async: true });
        painter.present();  // the last screen at once
        postFigures();
        return code;
      },
      key: ({ usage, down }) => { core?._karvonia_key(usage, down); },
      shown: ({ shown }) => {
        framesCome = frameClock && shown;
        if (!framesCome) endFrameWait(-Infinity);
      },
      sound({ port, page }) {
        if (port) sound = (rate, samples) => port.postMessage({ rate, samples }, [samples.buffer]);
        else if (page) sound = (rate, samples) => post({ kind: 'samples', rate, samples }, [samples.buffer]);
        else sound = null;
      },
    };
    return async (message) => {
      const { kind, id } = message;
      let result;
      try {
        result = await handlers[kind](message);
      } catch (e) {
        if (id === undefined) throw e;
        post({ kind: 'result', id, error: String(e?.message || e) });
        return;
      }
      if (id === undefined) return;
      const transfer = result?.data?.buffer instanceof ArrayBuffer ? [result.data.buffer] : [];
      post({ kind: 'result', id, result }, transfer);
    };
  }

  // The worker around the machine: its first message brings the canvas and where the program's
  // glue is.
  function machineWorker(machineSide, makePainter) {
    let handle = null;
    onmessage = ({ data }) => {
      if (!handle) {
        importScripts(data.coreUrl);
        const frameClock = typeof self.requestAnimationFrame === 'function';
        const requestFrame = frameClock ? (f) => self.requestAnimationFrame(f) : (f) => setTimeout(() => f(performance.now()), 16);
        handle = machineSide(makePainter, { canvas: data.canvas, requestFrame, frameClock,
          post: (message, transfer = []) => postMessage(message, transfer) });
      }
      handle(data);
    };
  }

  // The page's end of the machine: request(kind, fields) answers with the result; send posts
  // without one. `receive` takes the machine's own messages.
  function startMachine(receive) {
    const waiting = new Map();
    let nextId = 0;
    const answer = (message) => {
      if (message.kind !== 'result') {
        receive(message);
        return;
      }
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error !== undefined) reject(new Error(message.error));
      else resolve(message.result);
    };
    let send = null;
    let thread = 'page';
    if (typeof canvas.transferControlToOffscreen === 'function' && typeof Worker === 'function' &&
        typeof OffscreenCanvasRenderingContext2D === 'function' && !params.has('paint-here')) {
      try {
        const source = `(${machineWorker.toString()})(${machineSide.toString()}, ${makePainter.toString()});`;
        const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
        worker.onmessage = ({ data }) => answer(data);
        worker.onerror = (e) => console.error('karvonia: the machine\'s worker:', e.message);
        send = (message, transfer = []) => worker.postMessage(message, transfer);
        thread = 'worker';
      } catch (e) {
        console.warn('karvonia: the machine on the page, not in a worker:', e);
      }
    }
    let handle = null;
    if (!send) {
      handle = machineSide(makePainter, { canvas, post: answer, frameClock: true,
        requestFrame: (f) => requestAnimationFrame(f) });
      send = (message) => handle(message);
    }
    const request = (kind, fields = {}, transfer = []) => new Promise((resolve, reject) => {
      const id = ++nextId;
      waiting.set(id, { resolve, reject });
      send({ kind, id, ...fields }, transfer);
    });
    // The program's glue: the worker imports it; on the page it is a script of its own.
    async function start(wasm) {
      const coreUrl = new URL('karvonia-core.js', location.href).href;
      if (thread === 'worker') {
        const offscreen = canvas.transferControlToOffscreen();
        return request('start', { wasm, coreUrl, canvas: offscreen }, [offscreen]);
      }
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = coreUrl;
        script.onload = resolve;
        script.onerror = () => reject(new Error('karvonia-core.js could not be loaded'));
        document.head.append(script);
      });
      return request('start', { wasm });
    }
    return { thread, start, request, send };
  }
  const machine = startMachine(fromMachine);
  stats.thread = machine.thread;

  const callMachine = (name, returnType, argTypes, args) =>
    machine.request('call', { name, returnType, argTypes, args });
  // The picture as the canvas holds it, for a test or a curious visitor: { width, height, data }.
  window.karvoniaPicture = () => machine.request('read');

  // What the machine says.
  function fromMachine(message) {
    switch (message.kind) {
      case 'figures': {
        const f = message.figures;
        for (const name of ['busyMs', 'frameMs', 'soundMs', 'presentMs', 'waitMs', 'waits', 'frameWaits', 'machineMs',
          'rowsDrawn', 'framesDrawn', 'cardSamples']) stats[name] = f[name];
        if (f.firstFrameAt !== null) stats.firstFrameMs = f.firstFrameAt - performance.timeOrigin;
        break;
      }
      case 'picture':
        stats.picture = { width: message.width, height: message.height };
        fitCanvas();
        break;
      case 'text': {
        const text = decodeText(message.bytes);
        stats.textScreens.push(text);
        consolePre.textContent += (consolePre.textContent ? '\n' : '') + text;
        break;
      }
      case 'keys': offerKeys(message.names, message.question, message.titleOn); break;
      case 'ended': stats.exitCode = message.code; break;
      case 'want-sound': startAudio(); break;
      case 'samples': pageQueue?.push(message.rate, message.samples); break;
      case 'print': if (message.error) console.warn(message.text); else console.log(message.text); break;
      default: break;
    }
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
    const picture = stats.picture;
    const fit = integerFit(boxWidth, boxHeight, picture.width, picture.height);
    let width;
    let height;
    if (fit) {
      width = picture.width * fit.x;
      height = picture.height * fit.y;
    } else {
      const shrink = Math.min(boxWidth / picture.width, (boxHeight / picture.height) / 1.2);
      width = Math.floor(picture.width * shrink);
      height = Math.floor(picture.height * shrink * 1.2);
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

  // --- Sound ---------------------------------------------------------------------------------
  // An AudioWorklet runs the card's queue on the audio thread; where there is none (an older
  // browser, a page not served over https) a ScriptProcessor runs it here. Where Web Audio
  // cannot be had at all (no context, one that does not start within kResumeMs, neither node)
  // the show runs silent and the status line says why. The context is opened only for a show
  // with sound: at the click when the address answers "s", at the key that answers "s" at the
  // sound question, or else when the card's first samples come; a silent show has none. It is
  // opened for playback: the browser may take larger buffers, the queue keeps the latency.
  const kResumeMs = 2000;
  let audioContext = null;
  let cardNode = null;
  let pageQueue = null;
  const within = (promise, ms, what) => Promise.race([promise, new Promise((resolve, reject) =>
    setTimeout(() => reject(new Error(`${what} did not finish within ${ms / 1000} s`)), ms))]);
  async function openAudio() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) throw new Error('this browser has no Web Audio');
    audioContext = new AudioContextClass({ latencyHint: 'playback' });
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
    // The machine's samples go straight to the audio thread, on a port of their own (the
    // node's port stays the page's: resets, trims and the queue's figures).
    if (pageQueue) {
      machine.send({ kind: 'sound', page: true });
    } else {
      const feed = new MessageChannel();
      cardNode.port.postMessage({ feed: feed.port1 }, [feed.port1]);
      machine.send({ kind: 'sound', port: feed.port2 }, [feed.port2]);
    }
    const track = () => { stats.audio.state = audioContext.state; };
    audioContext.onstatechange = track;
    track();
  }
  function closeAudio(problem) {
    machine.send({ kind: 'sound', none: true });
    try { audioContext?.close().catch(() => {}); } catch (e) { /* already closed */ }
    audioContext = null;
    cardNode = null;
    pageQueue = null;
    stats.audio.state = 'none';
    stats.audio.path = 'none';
    stats.audio.problem = String(problem?.message || problem);
  }
  // Readies the sound for a run, once; resolves in any case, without sound (and the status
  // line saying why) when it cannot be had.
  let audioStarting = null;  // of this run
  function startAudio() {
    if (!audioStarting) audioStarting = startAudioNow();
    return audioStarting;
  }
  async function startAudioNow() {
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
      if (stats.phase === 'running') setStatus('Sin sonido / no sound: ' + stats.audio.problem);
    }
  }
  function resetQueue() {
    if (pageQueue) pageQueue.reset();
    else cardNode?.port.postMessage({ reset: true });
  }
  // A key that answers "s" at the sound question opens the sound in its own gesture.
  function noteAnswer(name) {
    if (name === 's' && stats.keys.includes('s') && stats.keys.includes('n')) startAudio();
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

  // Keys the machine was told are down, so that it gets a release only for those.
  const downInMachine = new Set();
  function keyToMachine(usage, down) {
    if (down) downInMachine.add(usage);
    else if (!downInMachine.delete(usage)) return;
    machine.send({ kind: 'key', usage, down: down ? 1 : 0 });
  }
  function onKey(event, down) {
    if (stats.phase !== 'running' || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.target instanceof HTMLElement && event.target.isContentEditable) return;
    const shift = kShift[event.code];
    if (shift !== undefined) {
      keyToMachine(shift, down);
      return;
    }
    const usage = kUsage[event.code];
    if (usage === undefined) return;
    // Enter on a focused button or link is the button's (Full screen, Play again, a key).
    const control = event.target instanceof HTMLButtonElement || event.target instanceof HTMLAnchorElement;
    if (control && (event.code === 'Enter' || event.code === 'NumpadEnter')) return;
    event.preventDefault();
    if (down && !event.repeat) {
      if (event.code.startsWith('Key')) noteAnswer(event.code.slice(3).toLowerCase());
      if (usage === kUsage.Escape) noteEsc();
    }
    keyToMachine(usage, down);
  }
  document.addEventListener('keydown', (e) => onKey(e, true));
  document.addEventListener('keyup', (e) => onKey(e, false));

  // On-screen keys: the machine says which keys the program takes at each moment ("s n esc",
  // digits, "esc" during the show, "enter" for any key) and the question it waits at; a tap
  // types the key, held a tenth of a second, as the key scripts do. The keys take no tap for
  // kArmMs after they change: the second tap of a double tap would otherwise answer the next
  // question with the key that has just appeared under the finger.
  const kArmMs = 300;
  const kKeyUsage = { esc: 0x29, enter: 0x28 };
  const kKeyLabel = { esc: 'Esc', enter: 'Enter' };
  const usageOf = (name) => kKeyUsage[name] ??
    (/^[a-z]$/.test(name) ? 0x04 + name.charCodeAt(0) - 97 : name === '0' ? 0x27 : 0x1E + Number(name) - 1);
  function tapKey(name) {
    if (stats.phase !== 'running' || !stats.keysArmed) return;
    noteAnswer(name);
    if (name === 'esc') noteEsc();
    const usage = usageOf(name);
    machine.send({ kind: 'key', usage, down: 1 });
    setTimeout(() => machine.send({ kind: 'key', usage, down: 0 }), 100);
  }
  let armTimer = 0;
  // This run's title: seen, and over (the closing fades the colours to black again).
  const title = { seen: false, over: false };
  function offerKeys(names, questionBytes = null, titleOn = false) {
    if (titleOn) title.seen = true;
    else if (title.seen && names === 'esc') title.over = true;
    stats.titleOn = titleOn && !title.over;
    stats.question = questionBytes ? decodeText(questionBytes) : '';
    showPrompt();
    if (names === stats.keys.join(' ')) return;
    stats.keys = names ? names.split(' ') : [];
    stats.keysArmed = false;
    clearTimeout(armTimer);
    keysBox.replaceChildren(...stats.keys.map((name) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.key = name;
      button.textContent = kKeyLabel[name] || name;
      button.disabled = true;
      if (kKeyLabel[name]) button.classList.add('wide');
      button.addEventListener('click', () => tapKey(name));
      return button;
    }));
    armTimer = setTimeout(() => {
      stats.keysArmed = true;
      for (const button of keysBox.children) button.disabled = false;
    }, kArmMs);
  }
  // Under the picture, at a size a phone can read: the question the program waits at, or the
  // note that an Esc during the title ends the show when the title is over (as the program
  // does).
  function noteEsc() {
    if (stats.titleOn) {
      stats.escDuringTitle = true;
      showPrompt();
    }
  }
  function showPrompt() {
    if (stats.escDuringTitle && stats.phase === 'running') {
      promptLine.textContent = 'La intro termina tras el título / the show ends after the title';
    } else {
      promptLine.textContent = stats.question;
    }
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
  // In the studio's Watch frame (studio.html?studio opens index.html?studio) the data file and
  // the texts are the studio's, as they stand there.
  const studio = (() => {
    try {
      return params.has('studio') && window.parent !== window ? window.parent.karvoniaStudio : null;
    } catch (e) {
      return null;  // another site's frame
    }
  })();
  async function fetchFile(name, withType = false) {
    const given = studio?.file(name);
    if (given) return withType ? { bytes: given, type: '' } : given;
    let response;
    try {
      response = await fetch(name);
    } catch (e) {
      throw new SiteError(`${name}: could not be loaded (${e.message})`);
    }
    if (!response.ok) throw new SiteError(`${name}: HTTP ${response.status} ${response.statusText}`.trim());
    const bytes = new Uint8Array(await response.arrayBuffer());
    return withType ? { bytes, type: response.headers.get('Content-Type') || '' } : bytes;
  }
  // An HTML page where a text file was asked for: many hosts answer a missing file with their
  // own page and status 200.
  function isHtmlPage(bytes, type) {
    if (/^\s*text\/html\b/i.test(type)) return true;
    const start = new TextDecoder().decode(bytes.subarray(0, 64)).replace(/^\uFEFF?\s*/, '').toLowerCase();
    return start.startsWith('<!doctype html') || start.startsWith('<html');
  }
  // karvonia.dat is refused before the program starts when it is not the intro's data file: of
  // another size (a cut download, an error page served as the file) or without a module tag.
  // Its size and tags are the program's own (stats.dataFile), read from the program.
  async function loadDataFile() {
    const name = 'karvonia.dat';
    const bytes = await fetchFile(name);
    return async () => {
      const facts = JSON.parse(await callMachine('karvonia_data_file_facts', 'string', [], []));
      stats.dataFile = facts;
      if (bytes.length !== facts.bytes) {
        throw new SiteError(`${name} is ${bytes.length} bytes; the intro's data file is ${facts.bytes} bytes`);
      }
      const tag = String.fromCharCode(...bytes.subarray(facts.tagOffset, facts.tagOffset + 4));
      if (!facts.tags.includes(tag)) {
        throw new SiteError(`${name} has no module tag (${facts.tags.join(', ')}) at byte ${facts.tagOffset}`);
      }
      await machine.request('writeFile', { path: '/dos/' + name, bytes });
    };
  }
  // karvonia-texts.txt, when the site has one, replaces the show's texts (as karvonia --texts
  // does) and, with a [page] section, the page's title, heading and about text; a file that
  // fails the checks is refused with their first message. An HTML page in its place counts as
  // no file.
  async function loadTexts() {
    const name = 'karvonia-texts.txt';
    let bytes;
    try {
      const got = await fetchFile(name, true);
      if (isHtmlPage(got.bytes, got.type)) {
        console.info(`karvonia: ${name} was answered with an HTML page (${got.type || 'no type'}), ` +
          'taken as no texts file: the built-in texts');
        return async () => {};
      }
      bytes = got.bytes;
    } catch (e) {
      if (/HTTP 404/.test(e.message)) return async () => {};  // none: the built-in texts
      throw e;
    }
    return async () => {
      await machine.request('writeFile', { path: name, bytes });
      const report = await callMachine('karvonia_use_texts', 'string', ['string'], [name]);
      if (report) {
        console.warn(report);
        const lines = report.split('\n');
        throw new SiteError(lines[0] + (lines.length > 1 ? ` (and ${lines.length - 1} more)` : ''));
      }
      const page = await callMachine('karvonia_site_page', 'string', ['string'], [name]);
      if (page) usePageWords(page.split('\n'));
    };
  }
  // The site's own words for the page, as plain text: the title, the heading, and the about
  // text in place of the party's details (the part on using the page stays).
  function usePageWords([title, heading, ...paragraphs]) {
    document.title = title;
    document.querySelector('h1').textContent = heading;
    const about = document.getElementById('party');
    about.replaceChildren(...paragraphs.map((text) => {
      const p = document.createElement('p');
      p.textContent = text;
      return p;
    }));
    about.hidden = paragraphs.length === 0;
    for (const part of document.querySelectorAll('.party-part')) part.remove();
    stats.pageWords = { title, heading, paragraphs };
  }
  const loadSteps = [loadDataFile(), loadTexts()];

  // The program, compiled here from the preloaded download and handed to the machine's thread.
  async function compileCore() {
    const name = 'karvonia-core.wasm';
    let response;
    try {
      response = await fetch(name, { credentials: 'same-origin' });
    } catch (e) {
      throw new SiteError(`${name}: could not be loaded (${e.message})`);
    }
    if (!response.ok) throw new SiteError(`${name}: HTTP ${response.status} ${response.statusText}`.trim());
    try {
      return await WebAssembly.compileStreaming(response.clone());
    } catch (e) {  // served as another type: compiled from its bytes
      return WebAssembly.compile(await response.arrayBuffer());
    }
  }
  // The machine's waits end at animation frames only while the page is shown.
  const tellShown = () => machine.send({ kind: 'shown', shown: !document.hidden });
  const corePromise = compileCore().then((wasm) => machine.start(wasm))
    .then(() => {
      tellShown();
      document.addEventListener('visibilitychange', tellShown);
    })
    .catch((e) => { throw e instanceof SiteError ? e : new SiteError(`karvonia-core.wasm: ${e.message || e}`); });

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

  Promise.all([corePromise, ...loadSteps]).then(async ([, ...uses]) => {
    for (const use of uses) await use();
    stats.phase = 'ready';
    stats.readyMs = performance.now();
    startButton.disabled = false;
    startButton.textContent = 'Empezar / Start';
    // An answer in the address still waits for Start: browsers let sound start only after a
    // click or a tap.
    setStatus(answer ? `Sonido / sound: ${answer}; pulsa Empezar / press Start` : 'Listo / ready');
  }).catch(fail);

  // --- Runs ----------------------------------------------------------------------------------
  async function run() {
    if (stats.phase !== 'ready' && stats.phase !== 'ended') return;
    stats.phase = 'running';
    stats.exitCode = null;
    stats.textScreens = [];
    ++stats.runs;
    stats.startedMs = performance.now();
    stats.escDuringTitle = false;
    Object.assign(title, { seen: false, over: false });
    audioStarting = null;
    consolePre.textContent = '';
    startButton.hidden = true;
    canvas.focus({ preventScroll: true });
    bringStageIntoView();
    setStatus('En marcha / running');
    if (stats.audio.problem) setStatus('Sin sonido / no sound: ' + stats.audio.problem);
    else if (/^s/i.test(answer)) await startAudio();
    const now = new Date();
    let code;
    try {
      code = await machine.request('run', { args:
        [answer, now.getHours(), now.getMinutes(), now.getSeconds(), Math.floor(now.getMilliseconds() / 10)] });
    } catch (e) {
      fail(e);
      return;
    }
    stats.exitCode = code;
    stats.phase = 'ended';
    showPrompt();
    setStatus('Fin / the end (' + code + ')' + (stats.audio.problem ? '; sin sonido / no sound' : ''));
    startButton.textContent = 'Otra vez / Play again';
    startButton.hidden = false;
    const context = audioContext;
    if (context) setTimeout(() => { if (stats.phase === 'ended') context.suspend().catch(() => {}); }, 500);
  }
  startButton.addEventListener('click', run);

  // The picture and its keys in view at the start (a page scrolled a little, a phone held
  // sideways whose picture takes the whole height): the top of the stage at the top of the
  // window when it is taller than the window, otherwise the least scrolling that shows it all.
  function bringStageIntoView() {
    const box = stage.getBoundingClientRect();
    if (box.top >= 0 && box.bottom <= window.innerHeight) return;
    stage.scrollIntoView({ block: box.height >= window.innerHeight ? 'start' : 'nearest' });
  }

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
