// The invitation studio: the page around karvonia-studio.wasm. The texts are checked as they are
// typed by the program's own checker and the group being edited is drawn by its own renderer;
// a module goes through karvonia-dat's recognition, checks and --adapt, and Play through the
// intro's player and mixer; Watch opens the show (index.html) in a frame on the studio's files;
// the exports are the site as a .zip (fflate), a video made on the virtual clock (WebCodecs,
// muxed by Mediabunny; MediaRecorder in real time where WebCodecs is missing), and the data file
// and the texts file alone. Nothing leaves the browser.
// window.studio holds what a visitor or a test may read.
import * as mb from './mediabunny.min.mjs';
import { zipSync, strToU8 } from './fflate.mjs';

const $ = (id) => document.getElementById(id);
const kFrameRate = 25175000 / 359200;  // the VGA's 70.086 frames a second
const kTextsName = 'karvonia-texts.txt';
const kMostModuleBytes = 16 * 1024 * 1024;
// The show's site: what index.html loads, and the two files the studio makes.
const kSiteFiles = ['index.html', 'karvonia.css', 'karvonia.js', 'karvonia-audio.js', 'karvonia-core.js',
  'karvonia-core.wasm', 'karvonia-icon.svg'];

const stats = {
  phase: 'loading',  // loading, ready, failed
  error: null,
  texts: { ok: false, errors: [], warnings: [], previewLine: 0, previewChecks: 0 },
  module: null,      // the last module's listing
  play: null,        // { seconds, peak, heardRms }
  video: null,       // { phase, frames, machineMs, wallMs, speed, bytes, codec, exitCode, error }
  exports: [],       // names of the files handed out
};
window.studio = stats;

function say(id, text, isError = false) {
  const el = $(id);
  el.textContent = text;
  el.classList.toggle('error', isError);
}

let core = null;
const encoder = new TextEncoder();
function cString(text) {
  const bytes = encoder.encode(text);
  const at = core._malloc(bytes.length + 1);
  core.HEAPU8.set(bytes, at);
  core.HEAPU8[at + bytes.length] = 0;
  return at;
}
function call(name, text, ...rest) {
  const at = cString(text);
  try {
    return core['_' + name](at, ...rest);
  } finally {
    core._free(at);
  }
}
const readString = (at) => core.UTF8ToString(at);

// --- Texts ---------------------------------------------------------------------------------
const textsBox = $('texts');
const gutter = $('gutter');
const notes = $('notes');
const previewCanvas = $('preview');
const previewContext = previewCanvas.getContext('2d', { alpha: false });

function lineOfMessage(message) {
  const m = /^karvonia-texts\.txt:(\d+): /.exec(message);
  return m ? Number(m[1]) : 0;
}

let checkTimer = 0;
function checkTexts() {
  checkTimer = 0;
  if (!core) return;  // the first check runs once the program is there
  const result = JSON.parse(readString(call('studio_check_texts', textsBox.value)));
  stats.texts.ok = result.ok;
  stats.texts.errors = result.errors;
  stats.texts.warnings = result.warnings;
  const count = textsBox.value.split('\n').length;
  const byLine = new Map();
  const list = $('messages');
  list.textContent = '';
  for (const [kind, messages] of [['error', result.errors], ['warning', result.warnings]]) {
    for (const message of messages) {
      const line = lineOfMessage(message);
      if (!byLine.has(line)) byLine.set(line, { kind, text: message.replace(/^[^:]*:\d+: /, '') });
      const item = document.createElement('li');
      item.className = kind;
      item.textContent = (kind === 'error' ? 'Error: ' : 'Warning: ') + message;
      item.addEventListener('click', () => goToLine(line));
      list.append(item);
    }
  }
  gutter.textContent = '';
  notes.textContent = '';
  for (let i = 1; i <= count; ++i) {
    const number = document.createElement('div');
    const note = document.createElement('div');
    number.textContent = i;
    const said = byLine.get(i);
    if (said) {
      number.className = note.className = said.kind;
      note.textContent = said.text;
      note.title = said.text;
    }
    gutter.append(number);
    notes.append(note);
  }
  syncScroll();
  const summary = $('texts-summary');
  summary.textContent = result.ok
    ? `The texts pass every check${result.warnings.length ? ` (${result.warnings.length} warnings)` : ''}.`
    : `${result.errors.length} ${result.errors.length === 1 ? 'message' : 'messages'}: fix the texts before watching the show or taking it away.`;
  summary.className = result.ok ? 'ok' : 'error';
  drawPreview();
  updateButtons();
}

function cursorLine() {
  return textsBox.value.slice(0, textsBox.selectionStart).split('\n').length;
}
function goToLine(line) {
  if (!line) return;
  const lines = textsBox.value.split('\n');
  const at = lines.slice(0, line - 1).reduce((n, l) => n + l.length + 1, 0);
  textsBox.focus();
  textsBox.setSelectionRange(at, at + lines[line - 1].length);
  textsBox.scrollTop = (line - 3) * 20;
  drawPreview();
}

function drawPreview() {
  const line = cursorLine();
  const at = call('studio_preview', textsBox.value, line);
  const width = core._studio_preview_width(), height = core._studio_preview_height();
  if (previewCanvas.width !== width || previewCanvas.height !== height) {
    previewCanvas.width = width;
    previewCanvas.height = height;
  }
  const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, at, width * height * 4);
  previewContext.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0);
  stats.texts.previewLine = line;
  ++stats.texts.previewChecks;
}

function syncScroll() {
  gutter.scrollTop = notes.scrollTop = textsBox.scrollTop;
}
textsBox.addEventListener('input', () => {
  if (!checkTimer) checkTimer = setTimeout(checkTexts, 120);
});
textsBox.addEventListener('scroll', syncScroll);
for (const event of ['click', 'keyup', 'select']) textsBox.addEventListener(event, () => core && drawPreview());

// --- Music ---------------------------------------------------------------------------------
function listModule(name, result) {
  const lines = [];
  lines.push(`karvonia-dat build --module ${name}${$('adapt').checked ? ' --adapt' : ''}`);
  for (const change of result.changes) lines.push(change);
  for (const warning of result.warnings) lines.push('karvonia-dat: warning: ' + warning);
  for (const error of result.errors) lines.push('karvonia-dat: error: ' + error);
  if (result.ok) {
    lines.push(`${result.patterns} ${result.patterns === 1 ? 'pattern' : 'patterns'}, ${result.sampleBytes} bytes of samples; ` +
      `the song plays ${result.seconds.toFixed(1)} s once through`);
    lines.push(`karvonia.dat made with this module (${core._studio_data_file_size()} bytes)`);
  } else {
    lines.push('Refused: the studio keeps the music it had.');
  }
  $('module-list').textContent = lines.join('\n');
}

let lastModule = null;  // { name, bytes }
function useModule(name, bytes) {
  lastModule = { name, bytes };
  let result;
  if (bytes.length > kMostModuleBytes) {
    result = { ok: false, changes: [], warnings: [], errors: [`${name}: ${bytes.length} bytes, more than a module may hold (${kMostModuleBytes})`] };
  } else {
    const at = core._malloc(bytes.length || 1);
    core.HEAPU8.set(bytes, at);
    try {
      result = JSON.parse(readString(moduleCall(at, bytes.length, name)));
    } finally {
      core._free(at);
    }
  }
  stats.module = { name, ...result };
  listModule(name, result);
  say('music-status', result.ok ? `${name}: in the show` : `${name}: refused`, !result.ok);
  updateButtons();
}
function moduleCall(at, size, name) {
  const nameAt = cString(name);
  try {
    return core._studio_module(at, size, nameAt, $('adapt').checked ? 1 : 0);
  } finally {
    core._free(nameAt);
  }
}
async function takeFile(file) {
  if (!file || !core) return;
  if (file.size > kMostModuleBytes) {
    useModule(file.name, new Uint8Array(kMostModuleBytes + 1));
    return;
  }
  useModule(file.name, new Uint8Array(await file.arrayBuffer()));
}
$('module-file').addEventListener('change', (event) => takeFile(event.target.files[0]));
// A file dropped beside the box is not opened by the browser in the studio's place.
for (const event of ['dragover', 'drop']) window.addEventListener(event, (e) => e.preventDefault());
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  takeFile(event.dataTransfer.files[0]);
});
$('adapt').addEventListener('change', () => { if (lastModule) useModule(lastModule.name, lastModule.bytes); });
$('site-music').addEventListener('click', () => {
  core._studio_site_module();
  lastModule = null;
  stats.module = null;
  $('module-list').textContent = "The site's own karvonia.dat and its music.";
  say('music-status', "the site's music");
});

// Play: karvonia-dat play into the file system, then the WAV through Web Audio.
let playContext = null;
let playing = null;
async function play() {
  stopPlay();
  say('music-status', 'Playing the module through the intro\'s player and mixer…');
  await new Promise((resolve) => setTimeout(resolve, 0));
  const result = JSON.parse(readString(core._studio_play(0)));
  const said = (result.out + result.err).trim();
  if (result.code !== 0) {
    say('music-status', said || 'the music could not be played', true);
    return;
  }
  const wav = core.FS.readFile('/studio/play.wav');
  core.FS.unlink('/studio/play.wav');
  try {
    playContext ??= new AudioContext();
    await playContext.resume();
    const buffer = await playContext.decodeAudioData(wav.buffer.slice(wav.byteOffset, wav.byteOffset + wav.byteLength));
    const samples = buffer.getChannelData(0);
    let peak = 0;
    for (let i = 0; i < samples.length; ++i) peak = Math.max(peak, Math.abs(samples[i]));
    const source = playContext.createBufferSource();
    const analyser = playContext.createAnalyser();
    source.buffer = buffer;
    source.connect(analyser).connect(playContext.destination);
    source.start();
    playing = { source, analyser };
    stats.play = { seconds: buffer.duration, peak, heardRms: 0 };
    source.onended = () => { if (playing?.source === source) stopPlay(); };
    const level = new Float32Array(analyser.fftSize);
    const listen = () => {
      if (playing?.analyser !== analyser) return;
      analyser.getFloatTimeDomainData(level);
      const rms = Math.sqrt(level.reduce((s, v) => s + v * v, 0) / level.length);
      stats.play.heardRms = Math.max(stats.play.heardRms, rms);
      setTimeout(listen, 50);
    };
    listen();
    say('music-status', said.split('\n').pop() + ` — playing ${buffer.duration.toFixed(1)} s`);
    $('stop-play').disabled = false;
  } catch (e) {
    say('music-status', `The browser could not play the sound: ${e.message || e}`, true);
  }
}
function stopPlay() {
  if (!playing) return;
  const { source } = playing;
  playing = null;
  try { source.stop(); } catch (e) { /* already ended */ }
  $('stop-play').disabled = true;
}
$('play').addEventListener('click', play);
$('stop-play').addEventListener('click', stopPlay);

// --- The studio's files ----------------------------------------------------------------------
function dataFile() {
  const at = core._studio_data_file();
  return core.HEAPU8.slice(at, at + core._studio_data_file_size());
}
function textsFile() { return encoder.encode(textsBox.value); }
function textsProblem() {
  if (stats.texts.ok) return null;
  const first = stats.texts.errors[0] || '';
  return `the texts fail their checks (${first}${stats.texts.errors.length > 1 ? ` and ${stats.texts.errors.length - 1} more` : ''})`;
}
// What the show's page takes from the studio when it runs in the Watch frame.
window.karvoniaStudio = {
  file(name) {
    if (name === 'karvonia.dat') return dataFile();
    if (name === kTextsName) return textsFile();
    return undefined;
  },
};

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  stats.exports.push(name);
}

function refuseForTexts(statusId) {
  const problem = textsProblem();
  if (problem) say(statusId, 'Not made: ' + problem, true);
  return problem !== null;
}

// --- Watch -----------------------------------------------------------------------------------
$('watch').addEventListener('click', () => {
  if (refuseForTexts('watch-status')) return;
  const box = $('watch-box');
  box.textContent = '';
  const frame = document.createElement('iframe');
  frame.src = 'index.html?studio';
  frame.title = 'The show';
  frame.allow = 'autoplay; fullscreen';
  box.append(frame);
  say('watch-status', 'The show with the texts and the music as they stand now; Watch again after a change.');
});

// --- Exports ---------------------------------------------------------------------------------
$('export-dat').addEventListener('click', () => download('karvonia.dat', dataFile(), 'application/octet-stream'));
$('export-texts').addEventListener('click', () => {
  if (refuseForTexts('export-status')) return;
  download(kTextsName, textsFile(), 'text/plain');
});
$('export-zip').addEventListener('click', async () => {
  if (refuseForTexts('export-status')) return;
  say('export-status', 'Packing the site…');
  try {
    const files = {};
    for (const name of kSiteFiles) {
      const response = await fetch(name);
      if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
      files[name] = new Uint8Array(await response.arrayBuffer());
    }
    files['karvonia.dat'] = dataFile();
    files[kTextsName] = textsFile();
    files['README.txt'] = strToU8('The invitation, made in the karvonia studio. Upload these files into one folder of a\n' +
      'web server and open index.html there (not from file://). Serve .wasm as application/wasm.\n');
    const zip = zipSync(files, { level: 6, mtime: new Date() });
    download('karvonia-site.zip', zip, 'application/zip');
    say('export-status', `karvonia-site.zip: ${Object.keys(files).length} files, ${zip.length} bytes`);
  } catch (e) {
    say('export-status', `The site could not be packed: ${e.message || e}`, true);
  }
});

// --- Video -----------------------------------------------------------------------------------
const hasWebCodecs = typeof VideoEncoder === 'function' && typeof AudioEncoder === 'function';
// VP8 first: the fastest to encode (about twice VP9's speed at 640x400).
const kFormats = [
  { value: 'vp8', label: 'WebM, VP8 + Opus', container: 'webm' },
  { value: 'vp9', label: 'WebM, VP9 + Opus', container: 'webm' },
  { value: 'avc', label: 'MP4, H.264 + Opus', container: 'mp4' },
];
async function offerFormats() {
  const select = $('video-codec');
  if (!hasWebCodecs) {
    const option = new Option('WebM in real time (MediaRecorder)', 'recorder');
    select.append(option);
    say('video-status', 'This browser has no WebCodecs: the video is recorded as the show plays, in real time (MediaRecorder).');
    return;
  }
  for (const format of kFormats) {
    let ok = false;
    try {
      ok = await mb.canEncodeVideo(format.value, { width: 640, height: 400 }) && await mb.canEncodeAudio('opus');
    } catch (e) { ok = false; }
    if (ok) select.append(new Option(format.label, format.value));
  }
  if (!select.options.length) {
    select.append(new Option('WebM in real time (MediaRecorder)', 'recorder'));
    say('video-status', 'This browser encodes none of VP9, VP8 or H.264 with Opus: the video is recorded in real time (MediaRecorder).');
  }
}

let job = null;  // the video being made
// The program's sinks while a video is made; the run calls them synchronously.
// A test may ask for some frames as the program made them (window.studioKeepFrames, indexes
// from 0); they are kept in window.studioKeptFrames.
function onFrame(rgba, width, height) {
  if (!job) return;
  const index = job.frames++;
  if (window.studioKeepFrames?.includes(index)) {
    window.studioKeptFrames.push({ index, width, height, rgba: rgba.slice() });
  }
  job.frameSink(rgba, width, height, index);
}
function onSound(samples16, rate) {
  if (!job || !samples16.length) return;
  job.soundSink(samples16, rate);
}
const hop = new MessageChannel();
const hops = [];
hop.port1.onmessage = () => hops.shift()();
const nextTask = () => new Promise((resolve) => { hops.push(resolve); hop.port2.postMessage(0); });
async function pace(machineMs) {
  if (!job) return 1;
  job.machineMs = machineMs;
  await job.pace(machineMs);
  const now = performance.now();
  if (now - job.shownAt > 100) {
    job.shownAt = now;
    const done = job.seconds ? Math.min(1, machineMs / (job.seconds * 1000)) : null;
    const bar = $('video-progress');
    if (done === null) bar.removeAttribute('value'); else bar.value = done;
    say('video-status', `${(machineMs / 1000).toFixed(1)} s of the show made` +
      (job.seconds ? ` of ${job.seconds} s` : '') + `, ${(machineMs / (now - job.startedAt)).toFixed(1)}× real time`);
    await nextTask();  // the page draws the bar and hears Cancel
  }
  return job.cancelled || job.error ? 1 : 0;
}

// The WebCodecs path: each frame and each stretch of sound into Mediabunny's encoders as soon
// as the program makes them; every pace waits for the encoders to keep up.
function encodedJob(codec, scale) {
  const format = kFormats.find((f) => f.value === codec);
  const output = new mb.Output({
    format: format.container === 'mp4' ? new mb.Mp4OutputFormat({ fastStart: 'in-memory' }) : new mb.WebMOutputFormat(),
    target: new mb.BufferTarget(),
  });
  const video = new mb.VideoSampleSource({ codec, quality: mb.QUALITY_HIGH, keyFrameInterval: 2, latencyMode: 'quality' });
  const audio = new mb.AudioSampleSource({ codec: 'opus', quality: mb.QUALITY_HIGH, transform: { sampleRate: 48000 } });
  output.addVideoTrack(video, { frameRate: kFrameRate });
  output.addAudioTrack(audio);
  let soundSamples = 0, pending = Promise.resolve();
  const fail = (e) => { if (!current.error) current.error = e; };
  const current = {
    container: format.container,
    type: format.container === 'mp4' ? 'video/mp4' : 'video/webm',
    start: () => output.start(),
    frameSink(rgba, width, height, index) {
      if (current.error) return;
      try {
        // The picture's own pixels, shown at the 4:3 of the monitor.
        const frame = new VideoFrame(rgba, {
          format: 'RGBX', codedWidth: width, codedHeight: height,
          timestamp: Math.round(index * 1e6 / kFrameRate), duration: Math.round(1e6 / kFrameRate),
          displayWidth: width, displayHeight: width * 3 / 4,
        });
        const sample = new mb.VideoSample(frame);
        pending = video.add(sample).finally(() => sample.close()).catch(fail);
      } catch (e) { fail(e); }
    },
    soundSink(samples16, rate) {
      if (current.error) return;
      const data = new Float32Array(samples16.length);
      for (let i = 0; i < data.length; ++i) data[i] = samples16[i] / 32768;
      try {
        const sample = new mb.AudioSample({ data, format: 'f32', numberOfChannels: 1, sampleRate: rate, timestamp: soundSamples / rate });
        soundSamples += data.length;
        audio.add(sample).finally(() => sample.close()).catch(fail);
      } catch (e) { fail(e); }
    },
    pace: () => pending,
    async finish() {
      await pending;
      if (current.error) throw current.error;
      await output.finalize();
      return output.target.buffer;
    },
    cancel: () => output.cancel().catch(() => {}),
  };
  return current;
}

// Without WebCodecs: the frames on a canvas and the sound through Web Audio as the clock
// passes, MediaRecorder taking both.
function recordedJob() {
  const canvas = $('recording');
  const context = canvas.getContext('2d', { alpha: false });
  const audioContext = new AudioContext();
  const destination = audioContext.createMediaStreamDestination();
  const stream = new MediaStream([...canvas.captureStream(kFrameRate).getVideoTracks(), ...destination.stream.getAudioTracks()]);
  const recorder = new MediaRecorder(stream, { mimeType: MediaRecorder.isTypeSupported('video/webm;codecs=vp8,opus') ? 'video/webm;codecs=vp8,opus' : 'video/webm' });
  const chunks = [];
  recorder.ondataavailable = (event) => chunks.push(event.data);
  let soundAt = 0;
  const current = {
    container: 'webm',
    type: 'video/webm',
    async start() {
      await audioContext.resume();
      soundAt = audioContext.currentTime + 0.1;
      recorder.start(1000);
      current.wallStart = performance.now();
    },
    frameSink(rgba, width, height) {
      if (canvas.width !== width) { canvas.width = width; canvas.height = height; }
      context.putImageData(new ImageData(new Uint8ClampedArray(rgba), width, height), 0, 0);
    },
    soundSink(samples16, rate) {
      const buffer = audioContext.createBuffer(1, samples16.length, rate);
      const data = buffer.getChannelData(0);
      for (let i = 0; i < data.length; ++i) data[i] = samples16[i] / 32768;
      const source = audioContext.createBufferSource();
      source.buffer = buffer;
      source.connect(destination);
      source.start(Math.max(soundAt, audioContext.currentTime));
      soundAt = Math.max(soundAt, audioContext.currentTime) + buffer.duration;
    },
    // The machine's clock follows the wall clock.
    pace: async (machineMs) => {
      const ahead = machineMs - (performance.now() - current.wallStart);
      if (ahead > 0) await new Promise((resolve) => setTimeout(resolve, ahead));
    },
    finish: () => new Promise((resolve) => {
      recorder.onstop = async () => {
        audioContext.close();
        resolve(await new Blob(chunks).arrayBuffer());
      };
      recorder.stop();
    }),
    cancel: () => { try { recorder.stop(); } catch (e) { /* stopped */ } audioContext.close(); },
  };
  return current;
}

function describeVideoFailure(e) {
  const text = String(e?.message || e);
  if (e instanceof RangeError || /memory|allocation/i.test(text)) return `the browser ran out of memory (${text}); try a shorter video or the smaller size`;
  return `the video encoder failed: ${text}`;
}

async function makeVideo() {
  if (job || refuseForTexts('video-status')) return;
  const seconds = $('video-length').value === '0' ? 0 : Math.max(1, Math.min(1800, Number($('video-seconds').value) || 30));
  const scale = Number($('video-size').value) === 2 ? 2 : 1;
  const codec = $('video-codec').value;
  let current;
  try {
    current = codec === 'recorder' ? recordedJob() : encodedJob(codec, scale);
  } catch (e) {
    say('video-status', 'Not made: ' + describeVideoFailure(e), true);
    return;
  }
  window.studioKeptFrames = [];
  job = Object.assign(current, { seconds, cancelled: false, machineMs: 0, frames: 0, shownAt: 0, startedAt: performance.now() });
  stats.video = { phase: 'running', frames: 0, machineMs: 0, wallMs: 0, speed: 0, bytes: 0, codec, scale, seconds, error: null };
  $('make-video').disabled = true;
  $('cancel-video').disabled = false;
  $('video-progress').value = 0;
  say('video-status', 'Starting…');
  let code = null;
  try {
    await job.start();
    job.startedAt = performance.now();
    code = await core.ccall('studio_record', 'number', ['number', 'number'], [seconds, scale], { async: true });
    const wallMs = performance.now() - job.startedAt;
    Object.assign(stats.video, { frames: job.frames, machineMs: job.machineMs, wallMs, speed: job.machineMs / wallMs, exitCode: code });
    if (job.cancelled) throw new Error('cancelled');
    if (job.error) throw job.error;
    if (code < 0) throw new Error(code === -1 ? 'a video is already being made' : 'the data file could not be written');
    say('video-status', 'Finishing the file…');
    const bytes = await job.finish();
    stats.video.wallMs = performance.now() - job.startedAt;
    stats.video.speed = stats.video.machineMs / stats.video.wallMs;
    stats.video.bytes = bytes.byteLength;
    stats.video.phase = 'done';
    const name = `karvonia-invitation.${job.container}`;
    download(name, bytes, job.type);
    $('video-progress').value = 1;
    say('video-status', `${name}: ${(stats.video.frames / kFrameRate).toFixed(1)} s, ${stats.video.frames} frames, ` +
      `${(bytes.byteLength / 1048576).toFixed(1)} MB, made at ${stats.video.speed.toFixed(1)}× real time`);
  } catch (e) {
    job.cancel();
    const cancelled = job.cancelled;
    stats.video.phase = cancelled ? 'cancelled' : 'failed';
    stats.video.error = cancelled ? 'cancelled' : describeVideoFailure(e);
    $('video-progress').value = 0;
    say('video-status', cancelled ? 'Cancelled: no video was made.' : 'Not made: ' + stats.video.error, !cancelled);
  } finally {
    job = null;
    $('make-video').disabled = false;
    $('cancel-video').disabled = true;
  }
}
$('make-video').addEventListener('click', makeVideo);
$('cancel-video').addEventListener('click', () => { if (job) job.cancelled = true; });
$('video-length').addEventListener('change', () => { $('video-seconds').disabled = $('video-length').value === '0'; });

// --- Start -----------------------------------------------------------------------------------
function updateButtons() {
  const ready = stats.phase === 'ready';
  for (const id of ['play', 'watch', 'export-zip', 'export-dat', 'export-texts', 'make-video']) $(id).disabled = !ready;
  if (job) $('make-video').disabled = true;
}

// An optional file may be missing: a 404, or the HTML page many hosts answer for it.
async function fetchBytes(name, optional = false) {
  const response = await fetch(name);
  if (optional && response.status === 404) return null;
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  if (optional && /^\s*text\/html\b/i.test(response.headers.get('Content-Type') || '')) return null;
  return new Uint8Array(await response.arrayBuffer());
}

async function start() {
  try {
    const [module, data, siteTexts, startTexts] = await Promise.all([
      createKarvoniaStudio({
        studioFrame: onFrame, studioSound: onSound, studioPace: pace,
        print: (text) => console.log(text), printErr: (text) => console.warn(text),
      }),
      fetchBytes('karvonia.dat'),
      fetchBytes(kTextsName, true),
      fetchBytes('studio-texts.txt'),
    ]);
    core = module;
    const at = core._malloc(data.length);
    core.HEAPU8.set(data, at);
    const taken = core._studio_set_site_data(at, data.length);
    core._free(at);
    if (!taken) throw new Error(`karvonia.dat is ${data.length} bytes, not the intro's data file`);
    textsBox.value = new TextDecoder().decode(siteTexts || startTexts);
    stats.phase = 'ready';
    say('studio-status', siteTexts ? "The site's karvonia-texts.txt and karvonia.dat." : 'Today\'s texts and the site\'s karvonia.dat.');
    $('module-list').textContent = "The site's own karvonia.dat and its music.";
    checkTexts();
    await offerFormats();
    updateButtons();
  } catch (e) {
    stats.phase = 'failed';
    stats.error = String(e.message || e);
    say('studio-status', 'The studio could not start: ' + stats.error, true);
  }
}
start();
