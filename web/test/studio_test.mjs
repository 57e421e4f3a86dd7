// The invitation studio (studio.html) in headless Chromium, used as an organiser would: texts
// edited with the preview and the checker's messages beside their lines, modules made here (one
// that fits, one too large, one of 8 channels, one with effects that --adapt rewrites) with the
// tool's listing or its refusal, Play heard, the site exported as a zip that plays from another
// server with the edited texts, the show watched in the page, a video of 10 s decoded by ffprobe
// and ffmpeg and held against the native recorder's frames of the same run, Cancel and encoder
// failures told in the page, and the real-time fallback where WebCodecs is missing.
//
//   node studio_test.mjs SITE_DIR NATIVE_BUILD   (defaults: ../../build-web/site, ../../build)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
// The zip is read by the same library that wrote it, from the site's packages (web/package.json).
import { unzipSync } from '../node_modules/fflate/esm/index.mjs';
import { openStudio, serveFolder, launchChromium, makeModule, saveDownload } from './studio_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, '../../build-web/site'));
const native = path.resolve(process.argv[3] || path.join(here, '../../build'));
const screenshotPath = path.join(path.dirname(site), 'studio-screenshot.png');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'karvonia-studio-test-'));
const kFrameRate = 25175000 / 359200;

let siteServer;
let browser;

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'karvonia-studio.wasm')), `no studio at ${site}: run make web`);
  assert.ok(fs.existsSync(path.join(native, 'karvonia')), `no native build at ${native}: run make build`);
  siteServer = await serveFolder(site);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  siteServer?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Replaces the file's line `number` (from 1) in the editor as typing would.
async function setLine(page, number, text) {
  await page.evaluate(([n, t]) => {
    const box = document.getElementById('texts');
    const lines = box.value.split('\n');
    lines[n - 1] = t;
    box.value = lines.join('\n');
    const at = lines.slice(0, n - 1).reduce((sum, l) => sum + l.length + 1, 0);
    box.focus();
    box.setSelectionRange(at + t.length, at + t.length);
    box.dispatchEvent(new Event('input'));
    box.dispatchEvent(new Event('keyup'));
  }, [number, text]);
  await page.waitForTimeout(300);  // the check runs 120 ms after the last key
}
const lineNumberOf = (page, text) => page.evaluate((t) =>
  document.getElementById('texts').value.split('\n').indexOf(t) + 1, text);
const previewPixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById('preview');
  return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
});
const studioStats = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.studio)));

test('an edited line changes the preview, and a line too long is told beside it with its number', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin);
  const line = await lineNumberOf(page, 'KARVONIA 96');
  assert.ok(line > 0, 'today\'s texts hold the line KARVONIA 96');
  await setLine(page, line, 'KARVONIA 96');
  const before = await previewPixels(page);
  assert.ok(before.some((v, i) => i % 4 !== 3 && v > 0), 'the preview draws the group of the line');
  await setLine(page, line, 'FIESTA EN EL MAR');
  const after = await previewPixels(page);
  assert.notDeepEqual(after, before, 'the preview follows the edit');
  let stats = await studioStats(page);
  assert.equal(stats.texts.ok, true);
  assert.equal(stats.texts.previewLine, line);

  await setLine(page, line, 'ABCDEFGHIJKLMNOPQRS');  // 19 characters: one more than fits at 2x
  stats = await studioStats(page);
  assert.equal(stats.texts.ok, false);
  const message = stats.texts.errors.find((e) => e.startsWith(`karvonia-texts.txt:${line}: `));
  assert.ok(message, `an error names line ${line}: ${JSON.stringify(stats.texts.errors)}`);
  assert.match(message, /19 characters/);
  const listed = await page.locator('#messages li.error').allTextContents();
  assert.ok(listed.some((t) => t.includes(`karvonia-texts.txt:${line}:`) && t.includes('19 characters')), listed.join('\n'));
  const beside = await page.evaluate((n) => {
    const note = document.getElementById('notes').children[n - 1];
    const number = document.getElementById('gutter').children[n - 1];
    return { note: note.textContent, kind: note.className, number: number.textContent, numberKind: number.className };
  }, line);
  assert.match(beside.note, /19 characters/, 'the message stands beside its line');
  assert.equal(beside.kind, 'error');
  assert.equal(beside.number, String(line));
  assert.equal(beside.numberKind, 'error');
  // The picture of the studio for the READMEs: a message beside its line, the preview of its group.
  await page.evaluate((n) => { document.getElementById('texts').scrollTop = (n - 8) * 20; }, line);
  await page.evaluate(() => document.getElementById('texts').dispatchEvent(new Event('scroll')));
  await page.screenshot({ path: screenshotPath });
  // A failing text is refused by the exports, with the reason.
  await page.click('#export-zip');
  assert.match(await page.textContent('#export-status'), /Not made: the texts fail their checks \(karvonia-texts\.txt:\d+:/);
  assert.deepEqual((await studioStats(page)).exports, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the studio starts from the site\'s karvonia-texts.txt, or today\'s texts where the site has none', async () => {
  const own = '[title]\nLOS DEL FARO\nOS INVITAN A\n[logo]\nFARO\n27\n[lines]\n\nFARO 27\n\n\n' +
    '[scroller]\nNOS VEMOS EN LA ISLA\n[closing]\nInvitacion a FARO 27\nHecha con karvonia\n';
  const today = fs.readFileSync(path.join(site, 'studio-texts.txt'), 'utf8');
  const cases = [
    { name: 'its own', answer: { type: 'text/plain; charset=utf-8', body: own }, texts: own, status: /site's karvonia-texts\.txt/ },
    { name: 'none (404)', answer: null, texts: today, status: /Today's texts/ },
    { name: 'a host\'s HTML page', answer: { type: 'text/html', body: '<!DOCTYPE html><p>Not here</p>' }, texts: today, status: /Today's texts/ },
  ];
  for (const c of cases) {
    const server = await serveFolder(site, c.answer ? { 'karvonia-texts.txt': c.answer } : {});
    try {
      const { page } = await openStudio(browser, server.origin);
      assert.equal(await page.inputValue('#texts'), c.texts, c.name);
      assert.match(await page.textContent('#studio-status'), c.status, c.name);
      assert.equal((await studioStats(page)).texts.ok, true, c.name);
      await page.close();
    } finally {
      server.close();
    }
  }
});

test('modules made here: the tool\'s listing, warnings, --adapt rewrites, and refusals with their reasons', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin);
  const cases = [
    { name: 'fits.mod', module: makeModule({ samples: [4000] }), ok: true, expect: [/patterns?, \d+ bytes of samples/, /karvonia\.dat made with this module \(127957 bytes\)/] },
    { name: 'vibrato.mod', module: makeModule({ samples: [4000], effect: [4, 0x44] }), ok: true, expect: [/karvonia-dat: warning: vibrato\.mod: /] },
    { name: 'volume.mod', adapt: true, module: makeModule({ samples: [4000], effect: [0xC, 0x30] }), ok: true, expect: [/--adapt/, /^volume\.mod: /m] },
    { name: 'large.mod', module: makeModule({ samples: [60000, 60000] }), ok: false, expect: [/karvonia-dat: error: large\.mod: .*over by \d+/, /Refused/] },
    { name: 'eight.mod', module: makeModule({ samples: [4000], tag: '8CHN' }), ok: false, expect: [/karvonia-dat: error: eight\.mod: .*8/, /Refused/] },
    { name: 'empty.mod', module: new Uint8Array(0), ok: false, expect: [/karvonia-dat: error: empty\.mod: /] },
  ];
  for (const c of cases) {
    await page.setChecked('#adapt', Boolean(c.adapt));
    await page.setInputFiles('#module-file', { name: c.name, mimeType: 'application/octet-stream', buffer: Buffer.from(c.module) });
    await page.waitForFunction((n) => window.studio.module?.name === n, c.name, { timeout: 10000 });
    const stats = await studioStats(page);
    const listing = await page.textContent('#module-list');
    assert.equal(stats.module.ok, c.ok, `${c.name}: ${listing}`);
    for (const pattern of c.expect) assert.match(listing, pattern, `${c.name}:\n${listing}`);
    const status = await page.textContent('#music-status');
    assert.match(status, c.ok ? /in the show/ : /refused/);
    // Choosing the same file again must be seen as a new choice.
    await page.evaluate(() => { document.getElementById('module-file').value = ''; });
  }
  // A refusal keeps the music the studio had: the last module that fitted.
  const tag = await page.evaluate(() => {
    const bytes = window.karvoniaStudio.file('karvonia.dat');
    return String.fromCharCode(...bytes.subarray(1080, 1084));
  });
  assert.equal(tag, 'M.K.');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Play sounds the module through the intro\'s player and mixer', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin);
  await page.setInputFiles('#module-file', { name: 'fits.mod', mimeType: 'application/octet-stream', buffer: Buffer.from(makeModule({ samples: [4000] })) });
  await page.waitForFunction(() => window.studio.module?.ok === true, null, { timeout: 10000 });
  await page.click('#play');
  await page.waitForFunction(() => window.studio.play?.heardRms > 0.01, null, { timeout: 15000 });
  const stats = await studioStats(page);
  assert.ok(stats.play.seconds > 1, `a second or more of sound: ${stats.play.seconds}`);
  assert.ok(stats.play.peak > 0.05, `the rendered sound is not silent: ${stats.play.peak}`);
  assert.match(await page.textContent('#music-status'), /playing/);
  await page.click('#stop-play');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the site exported as a zip plays from another server with the edited texts, as Watch does', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin);
  const closing = await lineNumberOf(page, '[closing]');
  assert.ok(closing > 0);
  // The closing title is the first line after the section's comments.
  const title = await page.evaluate((n) => {
    const lines = document.getElementById('texts').value.split('\n');
    let i = n;
    while (/^[;#]/.test(lines[i])) ++i;
    return i + 1;
  }, closing);
  await setLine(page, title, 'Nos vemos en la playa');
  await page.setInputFiles('#module-file', { name: 'fits.mod', mimeType: 'application/octet-stream', buffer: Buffer.from(makeModule({ samples: [4000] })) });
  await page.waitForFunction(() => window.studio.module?.ok === true, null, { timeout: 10000 });

  // Watch: the show's page in a frame, on the studio's files.
  await page.click('#watch');
  const frame = page.frameLocator('#watch-box iframe');
  await frame.locator('#start:not([disabled])').waitFor({ timeout: 20000 });
  const watched = page.frames().find((f) => f.url().includes('index.html?studio'));
  await watched.evaluate(() => document.querySelector('a.answer[data-answer="n"]').click());
  await watched.waitForFunction(() => JSON.stringify(window.karvonia.keys) === '["esc"]', null, { timeout: 20000 });
  await frame.locator('#canvas').press('Escape');
  await watched.waitForFunction(() => window.karvonia.phase === 'ended', null, { timeout: 30000 });
  const watchedScreens = await watched.evaluate(() => window.karvonia.textScreens.join('\n'));
  assert.match(watchedScreens, /Nos vemos en la playa/);

  const zipPath = await saveDownload(page, '#export-zip', path.join(work, 'site.zip'));
  const unpacked = path.join(work, 'unpacked');
  fs.mkdirSync(unpacked);
  for (const [name, bytes] of Object.entries(unzipSync(fs.readFileSync(zipPath)))) {
    fs.writeFileSync(path.join(unpacked, path.basename(name)), bytes);
  }
  const names = fs.readdirSync(unpacked).sort();
  for (const name of ['index.html', 'karvonia.css', 'karvonia.js', 'karvonia-audio.js', 'karvonia-core.js',
    'karvonia-core.wasm', 'karvonia-icon.svg', 'karvonia.dat', 'karvonia-texts.txt']) {
    assert.ok(names.includes(name), `the zip holds ${name}: ${names.join(' ')}`);
  }
  assert.ok(!names.some((n) => n.startsWith('studio')), 'the studio stays out of the event\'s site');
  const data = fs.readFileSync(path.join(unpacked, 'karvonia.dat'));
  assert.equal(data.length, 127957);
  assert.deepEqual(data.subarray(0, 20), Buffer.from(makeModule({ samples: [4000] }).subarray(0, 20)), 'the data file holds the module');
  assert.match(fs.readFileSync(path.join(unpacked, 'karvonia-texts.txt'), 'utf8'), /Nos vemos en la playa/);

  const zipServer = await serveFolder(unpacked);
  try {
    const show = await page.context().newPage();
    const showErrors = [];
    show.on('pageerror', (e) => showErrors.push(String(e)));
    await show.goto(zipServer.origin + '/?sound=n');
    await show.waitForFunction(() => window.karvonia.phase === 'ready', null, { timeout: 20000 });
    await show.click('#start');
    await show.waitForFunction(() => JSON.stringify(window.karvonia.keys) === '["esc"]', null, { timeout: 20000 });
    await show.locator('#canvas').press('Escape');
    await show.waitForFunction(() => window.karvonia.phase === 'ended', null, { timeout: 30000 });
    const screens = await show.evaluate(() => window.karvonia.textScreens.join('\n'));
    assert.match(screens, /Nos vemos en la playa/, 'the edited closing line is on the screen');
    assert.match(await show.textContent('#console'), /Nos vemos en la playa/);
    assert.deepEqual(showErrors, []);
    await show.close();
  } finally {
    zipServer.close();
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// The decoded video's frame `index` (from 0) as RGBA, and the native recorder's frame PNG as
// RGBA at the video's size (mode 13h doubled both ways).
function videoFrame(file, index, width, height) {
  return execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${index})`, '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 64 << 20 }).subarray(0, width * height * 4);
}
function pngFrame(file, width, height) {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file]).toString());
  const { width: w, height: h } = probe.streams[0];
  const rgba = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
    { maxBuffer: 64 << 20 });
  // Scaled here, pixel by pixel: a scaling filter would round the palette's colours.
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const from = (Math.floor(y * h / height) * w + Math.floor(x * w / width)) * 4;
      rgba.copy(out, (y * width + x) * 4, from, from + 4);
    }
  }
  return out;
}
// Codecs are lossy: a decoded frame of the right picture stays within a mean of 2.5 levels and
// 2% of pixels far off (measured: at most 1.2 and 0.6%, on the first title frame in VP8); a
// picture of another moment is beyond it (measured: 4 and 3.7% at least).
function farPixels(a, b) {
  let far = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 96) ++far;
  }
  return far / (a.length / 4);
}
function meanDifference(a, b) {
  let sum = 0, count = 0;
  for (let i = 0; i < a.length; i += 4) {
    for (let c = 0; c < 3; ++c) sum += Math.abs(a[i + c] - b[i + c]);
    count += 3;
  }
  return sum / count;
}

test('10 s of video: its length, frame rate, even rows and sound, and the native recorder\'s pictures', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin, {
    // Frames kept as the program made them, before the encoder: the first ones (the sound
    // prompt, then the title), the logo standing and burning, the screen gone dark.
    initScript: () => { window.studioKeepFrames = [0, 1, 2, 400, 650, 700]; },
  });
  const line = await lineNumberOf(page, 'KARVONIA 96');
  await setLine(page, line, 'FIESTA EN EL MAR');
  const texts = await page.evaluate(() => document.getElementById('texts').value);
  fs.writeFileSync(path.join(work, 'texts.txt'), texts);
  await page.selectOption('#video-length', 'seconds');
  await page.fill('#video-seconds', '10');
  const videoPath = await saveDownload(page, '#make-video', path.join(work, 'video.webm'), 120000);
  const stats = await studioStats(page);
  assert.equal(stats.video.phase, 'done');
  assert.match(await page.textContent('#video-status'), /10\.0 s, 701 frames/);

  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format',
    '-of', 'json', videoPath]).toString());
  const video = probe.streams.find((s) => s.codec_type === 'video');
  const audio = probe.streams.find((s) => s.codec_type === 'audio');
  assert.ok(video && audio, 'a picture and a sound track');
  assert.match(video.codec_name, /^vp[89]$/);
  assert.equal(audio.codec_name, 'opus');
  assert.equal(video.width, 640);
  assert.equal(video.height, 400, 'two rows a picture row, each row alike');
  assert.equal(video.display_aspect_ratio, '4:3');
  const frames = Number(video.nb_read_frames);
  const duration = Number(probe.format.duration);
  assert.equal(frames, 701, '10 s at 70.086 frames a second');
  assert.ok(Math.abs(duration - 10) < 0.05, `lasts 10 s: ${duration}`);
  const [num, den] = video.r_frame_rate.split('/').map(Number);
  assert.ok(Math.abs(num / den - kFrameRate) < 0.01, `frame rate ${video.r_frame_rate}`);

  // The sound is there and in step: silent while the title burns, as on the native line
  // output, and the music from its start about 8 s in (at the level the native recorder's Opus
  // track has: the encoder takes out the line's slow swings).
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', videoPath, '-vn', '-f', 's16le', '-ac', '1', '-ar', '48000', '-'],
    { maxBuffer: 64 << 20 });
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length >> 1);
  assert.ok(Math.abs(samples.length / 48000 - 10) < 0.1, `the sound lasts 10 s: ${samples.length / 48000}`);
  const rms = (from, to) => {
    let sum = 0;
    for (let i = from * 48000; i < to * 48000; ++i) sum += samples[i] * samples[i];
    return Math.sqrt(sum / ((to - from) * 48000));
  };
  assert.ok(rms(0, 7) < 30, `silent before the music: rms ${rms(0, 7).toFixed(1)}`);
  assert.ok(rms(9, 10) > 100, `the music in the last second: rms ${rms(9, 10).toFixed(1)}`);

  // The native recorder's run: the same data file, texts and keys.
  const runDir = path.join(work, 'native');
  fs.mkdirSync(runDir);
  fs.copyFileSync(path.join(site, 'karvonia.dat'), path.join(runDir, 'karvonia.dat'));
  try {
    execFileSync(path.join(native, 'karvonia'), ['--headless', '--dir', runDir, '--texts', path.join(work, 'texts.txt'),
      '--keys', 's 2 7', '--max-time', '10s', '--frames', path.join(runDir, 'frames')], { stdio: 'ignore' });
  } catch (e) {
    assert.equal(e.status, 124, 'the native run ends at its time limit');
  }
  const kept = await page.evaluate(() => window.studioKeptFrames.map((f) => ({ index: f.index, width: f.width, height: f.height, rgba: Array.from(f.rgba) })));
  assert.equal(kept.length, 6);
  for (const frame of kept) {
    const png = path.join(runDir, 'frames', `frame-${String(frame.index + 1).padStart(6, '0')}.png`);
    const expected = pngFrame(png, frame.width, frame.height);
    assert.ok(Buffer.from(frame.rgba).equals(expected), `frame ${frame.index} before the encoder is the native picture`);
    const decoded = videoFrame(videoPath, frame.index, frame.width, frame.height);
    const difference = meanDifference(decoded, expected);
    const far = farPixels(decoded, expected);
    assert.ok(difference < 2.5 && far < 0.02,
      `decoded frame ${frame.index} is the native picture within the codec's loss: ${difference.toFixed(2)}, ${far}`);
  }
  // A wrong picture is well beyond that tolerance: the title against the logo, the logo
  // standing against the logo burning.
  for (const [decodedIndex, nativeIndex] of [[2, 400], [650, 400]]) {
    const other = pngFrame(path.join(runDir, 'frames', `frame-${String(nativeIndex + 1).padStart(6, '0')}.png`), 640, 400);
    const decoded = videoFrame(videoPath, decodedIndex, 640, 400);
    assert.ok(meanDifference(decoded, other) > 2.5 || farPixels(decoded, other) > 0.02, `${decodedIndex} against ${nativeIndex}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('each format and size: the codec, the container, whole device pixels per picture pixel at 4:3', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin);
  const offered = await page.evaluate(() => Array.from(document.querySelectorAll('#video-codec option'), (o) => o.value));
  assert.ok(offered.includes('vp8') && offered.includes('vp9'), `WebM with VP8 and VP9: ${offered}`);
  const cases = [
    { codec: 'vp9', size: '2', name: 'vp9', width: 1280, height: 800, file: 'webm' },
    { codec: 'avc', size: '1', name: 'h264', width: 640, height: 400, file: 'mp4' },
  ];
  for (const c of cases) {
    if (!offered.includes(c.codec)) {
      console.log(`# this browser offers no ${c.codec}: not tried`);
      continue;
    }
    await page.selectOption('#video-codec', c.codec);
    await page.selectOption('#video-size', c.size);
    await page.fill('#video-seconds', '2');
    const file = await saveDownload(page, '#make-video', path.join(work, `short.${c.file}`), 60000);
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format',
      '-of', 'json', file]).toString());
    const video = probe.streams.find((s) => s.codec_type === 'video');
    const audio = probe.streams.find((s) => s.codec_type === 'audio');
    assert.equal(video.codec_name, c.name);
    assert.equal(audio?.codec_name, 'opus', `${c.codec}: a sound track`);
    assert.match(probe.format.format_name, c.file === 'mp4' ? /mp4/ : /webm/);
    assert.deepEqual([video.width, video.height], [c.width, c.height]);
    assert.equal(video.display_aspect_ratio, '4:3');
    assert.equal(Number(video.nb_read_frames), 140, `${c.codec}: 2 s of frames`);
    // Every picture row is the same whole number of rows: pairs (or fours) of equal rows.
    const rows = c.height / 200;
    const frame = videoFrame(file, 139, c.width, c.height);
    let unequal = 0;
    for (let y = 0; y < c.height; y += rows) {
      const first = frame.subarray(y * c.width * 4, (y + 1) * c.width * 4);
      for (let k = 1; k < rows; ++k) {
        const other = frame.subarray((y + k) * c.width * 4, (y + k + 1) * c.width * 4);
        for (let i = 0; i < first.length; ++i) if (Math.abs(first[i] - other[i]) > 24) ++unequal;
      }
    }
    assert.ok(unequal < frame.length * 0.01, `${c.codec}: ${rows} alike rows a picture row (${unequal} values apart)`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the whole show: Esc once every invitation line was shown, the closing, and its screen held', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin);
  await page.selectOption('#video-length', '0');
  assert.equal(await page.isDisabled('#video-seconds'), true);
  const file = await saveDownload(page, '#make-video', path.join(work, 'whole.webm'), 300000);
  const stats = await studioStats(page);
  assert.equal(stats.video.exitCode, 0, 'the program ended by itself, after the closing');
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_format', '-of', 'json', file]).toString());
  const duration = Number(probe.format.duration);
  assert.ok(Math.abs(duration - stats.video.frames / kFrameRate) < 0.05, `${duration} s for ${stats.video.frames} frames`);
  // Every invitation line takes its turn after the title: for today's texts, over a minute.
  assert.ok(duration > 60 && duration < 150, `the show's length: ${duration}`);
  // The last picture is the closing screen: text at the top, the rest dark.
  const last = videoFrame(file, stats.video.frames - 1, 640, 400);
  const brightness = (from, to) => {
    let sum = 0;
    for (let i = from * 640 * 4; i < to * 640 * 4; i += 4) sum += last[i] + last[i + 1] + last[i + 2];
    return sum / ((to - from) * 640);
  };
  assert.ok(brightness(0, 32) > 20 && brightness(64, 400) < 2, `closing lines at the top: ${brightness(0, 32)}, ${brightness(64, 400)}`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('failures are told in the page: Cancel, an encoder that fails, memory that runs out', async () => {
  const cases = [
    { name: 'Cancel', act: async (page) => {
      await page.waitForFunction(() => window.studio.video?.phase === 'running' && /s of the show made/.test(document.getElementById('video-status').textContent), null, { timeout: 30000 });
      await page.click('#cancel-video');
    }, phase: 'cancelled', status: /^Cancelled: no video was made\.$/ },
    { name: 'encoder failure', initScript: () => {
      VideoEncoder.prototype.encode = function () { throw new DOMException('Encoding error.', 'EncodingError'); };
    }, phase: 'failed', status: /^Not made: the video encoder failed: .*Encoding error/ },
    { name: 'out of memory', initScript: () => {
      const Frame = window.VideoFrame;
      let made = 0;
      window.VideoFrame = function (...args) {
        if (++made > 200) throw new RangeError('Array buffer allocation failed');
        return new Frame(...args);
      };
      window.VideoFrame.prototype = Frame.prototype;
    }, phase: 'failed', status: /^Not made: the browser ran out of memory .*shorter video/ },
  ];
  for (const c of cases) {
    const { page, errors } = await openStudio(browser, siteServer.origin, { initScript: c.initScript });
    await page.fill('#video-seconds', '120');
    const downloads = [];
    page.on('download', (d) => downloads.push(d));
    await page.click('#make-video');
    if (c.act) await c.act(page);
    await page.waitForFunction((p) => window.studio.video?.phase === p, c.phase, { timeout: 60000 });
    assert.match(await page.textContent('#video-status'), c.status, c.name);
    assert.equal(await page.isEnabled('#make-video'), true, `${c.name}: a new video can be made`);
    assert.equal(await page.isEnabled('#cancel-video'), false);
    assert.equal(downloads.length, 0, `${c.name}: no file handed out`);
    assert.ok((await studioStats(page)).video.machineMs < 120000, `${c.name}: the run stopped early`);
    assert.deepEqual(errors, [], c.name);
    await page.close();
  }
});

test('without WebCodecs the page says so and records the show in real time', async () => {
  const { page, errors } = await openStudio(browser, siteServer.origin, {
    initScript: () => { delete window.VideoEncoder; delete window.AudioEncoder; },
  });
  assert.match(await page.textContent('#video-status'), /no WebCodecs: the video is recorded .* real time \(MediaRecorder\)/);
  assert.deepEqual(await page.locator('#video-codec option').allTextContents(), ['WebM in real time (MediaRecorder)']);
  await page.fill('#video-seconds', '3');
  const started = Date.now();
  const videoPath = await saveDownload(page, '#make-video', path.join(work, 'realtime.webm'), 60000);
  assert.ok(Date.now() - started >= 2900, 'it takes the show\'s own time');
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', videoPath]).toString());
  assert.ok(probe.streams.some((s) => s.codec_type === 'video'), 'a picture track');
  assert.ok(probe.streams.some((s) => s.codec_type === 'audio'), 'a sound track');
  assert.deepEqual(errors, []);
  await page.close();
});
