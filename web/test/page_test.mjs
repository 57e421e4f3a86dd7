// The intro's web page in headless Chromium, tried as an event's visitors would: answered from
// the address with sound (the card's line output, silent at the card's start; a screenshot of
// the show saved beside the site; the whole browser's CPU printed), Play again, a touch-only
// phone answering with the on-screen keys, a phone held sideways, the browser's own keys left
// alone, Web Audio that fails, damaged data files (refused by the page, or found by the program,
// whose wait for a key gets an Enter button), the page's keyboard with a ScriptProcessor,
// ?sound=n and Esc at the prompt, full screen, even picture pixels, and a page that was away
// going on from the present.
//
//   node page_test.mjs [SITE_DIR]     (default: ../../build-web/site)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { kTypes, launchChromium, openPageCollectingErrors } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, '../../build-web/site'));
const screenshotPath = path.join(path.dirname(site), 'screenshot.png');

let server;
let origin;
let browser;
let dataFile;  // the program's facts of karvonia.dat, as the page reads them from the wasm
const requests = [];  // [path, status] of every request the server answered

// The site as a web server would give it. A first path element names a damaged site: the same
// files with karvonia.dat missing, cut, replaced by an HTML page, or without its module tag.
const kDamage = {
  nodata: () => null,
  cut: (bytes) => bytes.subarray(0, 50000),
  html: () => Buffer.from('<!DOCTYPE html><html><body>Not here: try our home page</body></html>\n'),
  notag: (bytes) => {
    const copy = Buffer.from(bytes);
    copy.write('m.k.', dataFile.tagOffset, 'latin1');
    return copy;
  },
  // Of the right size and tag, but with samples far longer than the file: the program's own
  // loader finds it and waits for a key under its message.
  longsamples: (bytes) => {
    const copy = Buffer.from(bytes);
    for (let i = 0; i < 31; ++i) copy.writeUInt16BE(0xFFFF, 20 + 30 * i + 22);
    return copy;
  },
};
// Or it names a site with a karvonia-texts.txt of its own beside index.html (the others have
// none): one that passes the checks, or one that fails them.
const kSiteTexts = {
  texts: '[title]\nLOS DEL FARO\nOS INVITAN A\n[logo]\nFARO\n27\n[lines]\n\nFARO 27\n\n\n' +
    '[scroller]\nNOS VEMOS EN LA ISLA\n[closing]\nInvitacion a FARO 27\nHecha con karvonia\n',
  badtexts: '[title]\nA\nB\n[logo]\nC\nD\n[lines]\nUNA LINEA DEMASIADO LARGA\n\n\n\n' +
    '[scroller]\nWOW\n[closing]\nE\nF\n',
};
const kSiteClosing = ['Invitacion a FARO 27', 'Hecha con karvonia'];
// The same texts with the page's own words, as plain text (the markup is shown as written); and
// a [page] section that fails its checks.
kSiteTexts.pagetexts = kSiteTexts.texts + '[page]\nFARO 27: invitacion\nFARO 27\n' +
  'Del 27 al 29 de agosto en el faro.\nTraed vuestro ordenador.\n\n<b>Entrada libre</b>\n';
kSiteTexts.badpage = kSiteTexts.texts + `[page]\n${'T'.repeat(121)}\nFARO 27\n`;
// Or a host that answers the missing file with an HTML page and status 200.
const kHtmlTexts = {
  htmltexts: ['text/html; charset=utf-8', '<!DOCTYPE html><html><body>Page not found</body></html>\n'],
  htmlasplain: ['text/plain', '\uFEFF  <html><head><title>404</title></head></html>\n'],
};
const floorDir = path.join(here, 'floor');
function serve(request, response) {
  const parts = new URL(request.url, 'http://x').pathname.split('/').filter(Boolean);
  if (parts[0] === 'floor') {  // the floor page, with the page's sound queue
    const name = parts[1] || 'index.html';
    const file = name === 'karvonia-audio.js' ? path.join(site, name) : path.join(floorDir, path.basename(name));
    const status = fs.existsSync(file) ? 200 : 404;
    requests.push([request.url, status]);
    response.writeHead(status, { 'Content-Type': kTypes[path.extname(name)] || 'text/plain', 'Cache-Control': 'no-store' })
      .end(status === 200 ? fs.readFileSync(file) : 'not found');
    return;
  }
  const damage = kDamage[parts[0]];
  if (damage) parts.shift();
  const texts = kSiteTexts[parts[0]];
  if (texts) parts.shift();
  const htmlTexts = kHtmlTexts[parts[0]];
  if (htmlTexts) parts.shift();
  const name = parts.length ? parts.join('/') : 'index.html';
  const file = path.join(site, path.basename(name));
  const answer = (status, type, body) => {
    requests.push([request.url, status]);
    response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
  };
  if (texts && name === 'karvonia-texts.txt') {
    answer(200, 'text/plain; charset=utf-8', texts);
    return;
  }
  if (htmlTexts && name === 'karvonia-texts.txt') {
    answer(200, ...htmlTexts);
    return;
  }
  if (!fs.existsSync(file) || name.includes('/')) {
    answer(404, 'text/plain', 'not found');
    return;
  }
  let body = fs.readFileSync(file);
  let type = kTypes[path.extname(name)] || 'application/octet-stream';
  if (damage && name === 'karvonia.dat') {
    body = damage(body);
    if (body === null) {
      answer(404, 'text/plain', 'not found');
      return;
    }
    if (body.subarray(0, 9).toString() === '<!DOCTYPE') type = 'text/html; charset=utf-8';
  }
  answer(200, type, body);
}

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'karvonia-core.wasm')), `no site at ${site}: run make web`);
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
  const { page } = await openPage('/?sound=n');
  await waitForPhase(page, 'ready');
  dataFile = (await stats(page)).dataFile;
  await page.close();
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function openPage(address = '/', { initScript = null, viewport = { width: 1000, height: 1000 },
  hasTouch = false, isMobile = false, deviceScaleFactor = 1 } = {}) {
  return openPageCollectingErrors(browser, origin + address,
    { contextOptions: { viewport, hasTouch, isMobile, deviceScaleFactor }, initScript });
}

const stats = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.karvonia)));
const waitFor = (page, predicate, timeout, arg) => page.waitForFunction(predicate, arg, { timeout, polling: 100 });
const waitForPhase = (page, phase, timeout = 20000) => waitFor(page, (p) => window.karvonia.phase === p, timeout, phase);

// Waits until the canvas shows both the flames (red to orange pixels, not the yellow of a
// standing line) in its upper part and the scroller's light, bluish letters in its lower part,
// in a 320x200 picture: the show's main loop. Returns the two pixel counts.
// The pixels are read from the canvas (in the machine's worker, or on the page), every 100 ms.
async function waitForMainLoop(page, timeout = 60000) {
  const until = Date.now() + timeout;
  for (;;) {
    const seen = await page.evaluate(async () => {
      const picture = await window.karvoniaPicture();
      if (picture.width !== 320) return false;
      const data = picture.data;
      let flame = 0;
      let scroller = 0;
      for (let y = 0; y < 200; ++y) {
        for (let x = 0; x < 320; ++x) {
          const i = (y * 320 + x) * 4;
          const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
          if (y < 130 && r > 110 && g < 0.6 * r && b < 0.5 * r) ++flame;
          if (y >= 130 && b > 120 && b >= r) ++scroller;
        }
      }
      return flame >= 300 && scroller >= 800 ? { flame, scroller } : false;
    });
    if (seen) return seen;
    if (Date.now() > until) throw new Error(`no main loop on the canvas within ${timeout} ms`);
    await page.waitForTimeout(100);
  }
}

const closingLines = ["Invtro KARVONA '96", 'Codigo, graficos y musica: ULMAR TEK'];

// After the end: exit code 0, the closing lines on the page's text screen and on the picture
// (the text screen, with ink on its first two rows and none below), and Play again offered.
async function expectEnding(page) {
  await waitForPhase(page, 'ended', 15000);
  const s = await stats(page);
  assert.equal(s.exitCode, 0);
  const shown = await page.textContent('#console');
  for (const line of closingLines) assert.ok(shown.includes(line), `no "${line}" in:\n${shown}`);
  const ink = await page.evaluate(async () => {
    const picture = await window.karvoniaPicture();
    const data = picture.data;
    const rows = [0, 0];
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] + data[i + 1] + data[i + 2] > 300) ++rows[(i / 4 / picture.width) < 32 ? 0 : 1];
    }
    return { width: picture.width, top: rows[0], below: rows[1] };
  });
  assert.equal(ink.width, 640, 'the picture is not the text screen');
  assert.ok(ink.top > 500 && ink.below === 0, `the picture's ink: ${JSON.stringify(ink)}`);
  assert.match(await page.textContent('#start'), /Play again/);
  assert.ok(await page.isVisible('#start'));
}

// The whole browser's CPU (every process: renderer, GPU, audio, browser) over `seconds`, in %
// of a core, with each kind of process apart; `figures` reads the page's own, before and after.
async function browserCpu(page, seconds, figures = stats) {
  const browserCdp = await browser.newBrowserCDPSession();
  const processes = async () => (await browserCdp.send('SystemInfo.getProcessInfo')).processInfo;
  const cpuOf = (list, type) => list.filter((p) => !type || p.type === type).reduce((sum, p) => sum + p.cpuTime, 0);
  const p0 = await processes();
  const s0 = await figures(page);
  const t0 = Date.now();
  await page.waitForTimeout(seconds * 1000);
  const p1 = await processes();
  const s1 = await figures(page);
  const wall = (Date.now() - t0) / 1000;
  await browserCdp.detach();
  const share = (type) => (100 * (cpuOf(p1, type) - cpuOf(p0, type))) / wall;
  const ms = (name) => (s1[name] - s0[name]) / 10 / wall;  // ms a second, as % of a core
  return {
    whole: share(), renderer: share('renderer'), gpu: share('GPU'), utility: share('utility'),
    browser: share('browser'),
    inside: ms('busyMs'), frames: ms('frameMs'), sound: ms('soundMs'), present: ms('presentMs'),
    fps: (s1.framesDrawn - s0.framesDrawn) / wall,
    rowsPerFrame: (s1.rowsDrawn - s0.rowsDrawn) / Math.max(1, s1.framesDrawn - s0.framesDrawn),
    s0, s1,
  };
}
// The page's figures, kept for the floor's test to print beside its own.
let pageCpu = null;
const kCpuSeconds = 20;

// The thread the machine runs on, where it draws and whence it feeds the audio thread: its
// worker (a playwright Worker) or the page.
async function machineThread(page) {
  if ((await stats(page)).thread !== 'worker') return page;
  return page.workers()[0] ?? page.waitForEvent('worker');
}
// Waits until `predicate` holds on a page or a worker (which has no waitForFunction).
async function waitOn(thread, predicate, timeout) {
  const until = Date.now() + timeout;
  while (!(await thread.evaluate(predicate))) {
    if (Date.now() > until) throw new Error(`not within ${timeout} ms: ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Records what the machine's thread hands to the audio thread: the peak of the first 8 s of
// samples from the card's start, and of everything after.
const recordSound = () => {
  const original = MessagePort.prototype.postMessage;
  const sound = { samples: 0, firstPeak: 0, laterPeak: 0 };
  globalThis.recordedSound = sound;
  MessagePort.prototype.postMessage = function (message, ...rest) {
    if (message && message.samples instanceof Float32Array) {
      for (const v of message.samples) {
        if (sound.samples++ < 8 * 22222) sound.firstPeak = Math.max(sound.firstPeak, Math.abs(v));
        else sound.laterPeak = Math.max(sound.laterPeak, Math.abs(v));
      }
    }
    return original.call(this, message, ...rest);
  };
};

test('answered from the address: line output silent at the start, the show, CPU, the ending and Play again', async () => {
  const { page, errors } = await openPage('/?sound=s27');
  await waitForPhase(page, 'ready');
  const thread = await machineThread(page);
  await thread.evaluate(recordSound);
  await page.click('#start');
  await waitFor(page, () => window.karvonia.firstFrameMs !== null, 10000);
  let s = await stats(page);
  console.log(`# load to first frame: ${s.firstFrameMs.toFixed(0)} ms (ready to start at ` +
    `${s.readyMs.toFixed(0)} ms, click to first frame ${(s.firstFrameMs - s.startedMs).toFixed(0)} ms)`);
  await waitFor(page, () => window.karvonia.textScreens.join('\n').includes('IRQ'), 10000);
  s = await stats(page);
  assert.match(s.textScreens.join('\n'), /Sonido por SoundBlaster \(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/);

  // The card plays a steady level until the music starts; its line output is silence.
  await waitOn(thread, () => globalThis.recordedSound.samples > 8 * 22222, 30000);
  const first = await thread.evaluate(() => globalThis.recordedSound);
  console.log(`# sound: peak ${(100 * first.firstPeak).toFixed(3)}% of full scale in the first 8 s from the card's start`);
  assert.ok(first.firstPeak <= 0.005, `the first 8 s of sound reach ${first.firstPeak} of full scale`);

  const seen = await waitForMainLoop(page);
  await page.locator('#canvas').screenshot({ path: screenshotPath });
  console.log(`# screenshot ${screenshotPath}: ${seen.flame} flame and ${seen.scroller} scroller pixels`);
  await waitFor(page, () => window.karvonia.audio.nonZero > 0, 15000);
  await waitOn(thread, () => globalThis.recordedSound.laterPeak > 0.05, 15000);
  s = await stats(page);
  assert.equal(s.audio.state, 'running');
  assert.equal(s.thread, 'worker');

  const cpu = await browserCpu(page, kCpuSeconds);
  pageCpu = { ...cpu, box: await page.locator('#canvas').boundingBox() };
  console.log(`# CPU of the whole browser over ${kCpuSeconds} s of the main loop: ${cpu.whole.toFixed(1)}% of a core ` +
    `(the page's renderer ${cpu.renderer.toFixed(1)}%, inside the program ${cpu.inside.toFixed(1)}%); ` +
    `${cpu.fps.toFixed(1)} frames drawn a second, the picture ${cpu.s1.scale.width}x${cpu.s1.scale.height}`);
  console.log(`# sound: context at ${cpu.s1.audio.sampleRate} Hz, ${cpu.s1.audio.underruns} underruns, ` +
    `queue ${cpu.s1.audio.depthMs.toFixed(0)} ms`);
  assert.ok(cpu.s1.framesDrawn > cpu.s0.framesDrawn, 'the canvas stopped changing');
  // The card's samples are played at the context's rate: output per input as the two rates,
  // give or take the queue's nudge.
  const perInput = (cpu.s1.audio.played - cpu.s0.audio.played) / (cpu.s1.audio.consumed - cpu.s0.audio.consumed);
  const expected = cpu.s1.audio.sampleRate / 22222;
  assert.ok(Math.abs(perInput / expected - 1) < 0.02, `${perInput} output samples an input one, not ${expected}`);

  await page.keyboard.press('Escape');
  assert.equal(await page.textContent('#prompt'), '', 'an Esc after the title noted as during it');
  await expectEnding(page);

  // Play again: a fresh run in the same page, answered from the address again.
  await page.click('#start');
  await waitForPhase(page, 'running', 5000);
  await waitFor(page, () => window.karvonia.textScreens.join('\n').includes('IRQ : 7'), 10000);
  await waitFor(page, () => window.karvonia.picture.width === 320, 30000);
  s = await stats(page);
  assert.equal(s.runs, 2);
  await page.keyboard.press('Escape');
  await expectEnding(page);
  assert.deepEqual(errors, []);
  await page.close();
});

// The floor: a page with no program that shows a 320x200 picture changing on every animation
// frame at the same place and size, the same rows a frame, put on the canvas the cheapest way
// (from a worker, on an OffscreenCanvas), with sound through the same queue. Printed beside the
// intro's page from the test above. KARVONIA_WEB_FLOORS=page measures a second floor that draws
// from the page's thread.
test("the browser's floor beside the page: a changing picture and sound, without the program", async (t) => {
  if (!pageCpu) {
    t.skip('the page was not measured');
    return;
  }
  const { box, rowsPerFrame } = pageCpu;
  const variants = ['worker', ...(process.env.KARVONIA_WEB_FLOORS || '').split(',').filter(Boolean)];
  const floors = [];
  for (const draw of variants) {
    const query = new URLSearchParams({ left: box.x, top: box.y, width: box.width, height: box.height,
      rows: rowsPerFrame.toFixed(0), sound: '1', draw });
    const { page, errors } = await openPage(`/floor/?${query}`);
    await page.mouse.click(5, 5);  // sound may start after a click
    await waitFor(page, () => window.floor.sound === 'running' && window.floor.played > 0, 10000);
    await page.waitForTimeout(2000);
    const floorFigures = (p) => p.evaluate(() => ({ ...window.floor, framesDrawn: window.floor.frames }));
    const floor = await browserCpu(page, kCpuSeconds, floorFigures);
    assert.equal(floor.s1.underruns, 0, `the floor's sound ran dry (${draw})`);
    assert.ok(floor.fps > 10, `the floor drew ${floor.fps} frames a second (${draw})`);
    assert.deepEqual(errors, []);
    await page.close();
    floors.push(floor);
  }
  const width = 58;
  const row = (label, value, floorValue) =>
    `#   ${label.padEnd(width)} ${value(pageCpu).padStart(6)}` +
    floors.map((f) => (floorValue ? floorValue(f) : '-').padStart(7)).join('');
  const pct = (name) => (c) => c[name].toFixed(1);
  console.log([
    `# CPU over ${kCpuSeconds} s, % of a core (the picture ${box.width}x${box.height}, ` +
      `${rowsPerFrame.toFixed(0)} rows changed a frame)`.padEnd(width + 4) + '   page' +
      variants.map((v) => (v === 'worker' ? ' floor' : ' floor*').padStart(7)).join(''),
    row('whole browser', pct('whole'), pct('whole')),
    row('  the page\'s renderer', pct('renderer'), pct('renderer')),
    row('    the program between its waits (its worker)', pct('inside')),
    row('      of which the frames made, compared, copied', pct('frames')),
    row('      of which the audio feed (line output, to the worklet)', pct('sound')),
    row('    the changed rows put on the canvas', pct('present')),
    row('  the GPU process (compositing)', pct('gpu'), pct('gpu')),
    row('  the audio service and other utilities', pct('utility'), pct('utility')),
    row('  the browser process', pct('browser'), pct('browser')),
    row('frames drawn a second', (c) => c.fps.toFixed(1), (c) => c.fps.toFixed(1)),
    `# the page is ${(pageCpu.whole - floors[0].whole).toFixed(1)} points over the floor`,
    ...(variants.length > 1 ? ["# floor*: the floor drawn from the page's thread"] : []),
  ].join('\n'));
});

test('a touch-only phone answers with the on-screen keys, reaches the show and ends it with Esc', async () => {
  const { page, errors } = await openPage('/', { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  await waitForPhase(page, 'ready');
  await page.tap('#start');
  const digits = (from) => Array.from({ length: 10 - from }, (_, i) => String(from + i));
  const steps = [  // the keys offered, and the one tapped
    { offered: ['s', 'n', 'esc'], tap: 's' },
    { offered: [...digits(0), 'esc'], tap: '2' },
    { offered: [...digits(1), 'esc'], tap: '7' },
  ];
  for (const step of steps) {
    await waitFor(page, (want) => JSON.stringify(window.karvonia.keys) === want, 10000, JSON.stringify(step.offered));
    const labels = await page.$$eval('#keys button', (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(labels, step.offered.map((k) => (k === 'esc' ? 'Esc' : k)));
    const box = await page.locator(`#keys button[data-key="${step.tap}"]`).boundingBox();
    assert.ok(box.width >= 44 && box.height >= 44, `a ${box.width}x${box.height} key is no thumb's`);
    assert.ok(box.y + box.height <= 844, 'the keys are below the fold');
    await page.tap(`#keys button[data-key="${step.tap}"]`);
  }
  await waitForMainLoop(page);
  const s = await stats(page);
  assert.match(s.textScreens.join('\n'), /\(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/);
  assert.deepEqual(s.keys, ['esc']);
  await page.tap('#keys button[data-key="esc"]');
  await expectEnding(page);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a phone held sideways: the picture takes the height, its keys beside it, in view from the start', async () => {
  const viewport = { width: 844, height: 390 };
  const { page, errors } = await openPage('/?sound=n', { viewport, hasTouch: true, isMobile: true, deviceScaleFactor: 3 });
  await waitForPhase(page, 'ready');
  await page.evaluate(() => window.scrollTo(0, 150));  // scrolled a little, Start still in view
  await page.tap('#start');
  await waitFor(page, () => window.karvonia.picture.width === 320 && window.karvonia.keys.length === 1, 15000);
  const picture = await page.locator('#canvas').boundingBox();
  const esc = await page.locator('#keys button[data-key="esc"]').boundingBox();
  const s = await stats(page);
  console.log(`# a phone held sideways (844x390 at 3 device pixels a pixel): the picture is ` +
    `${picture.width.toFixed(0)}x${picture.height.toFixed(0)}, each picture pixel ${s.scale.x}x${s.scale.y} device pixels`);
  assert.ok(Number.isInteger(s.scale.x) && Number.isInteger(s.scale.y), JSON.stringify(s.scale));
  assert.ok(picture.y >= 0 && picture.y + picture.height <= viewport.height);
  assert.ok(picture.height >= 0.8 * viewport.height, `the picture is only ${picture.height} tall`);
  assert.ok(esc.x >= picture.x + picture.width && esc.y + esc.height <= viewport.height, JSON.stringify(esc));
  assert.deepEqual(errors, []);
  await page.close();
});

test("the browser's own keys keep their defaults during the show; the page's instructions, icon and preloads", async () => {
  requests.length = 0;
  const { page, errors } = await openPage('/?sound=n', { viewport: { width: 1280, height: 800 } });
  await waitForPhase(page, 'ready');
  const howto = await page.locator('#howto').boundingBox();
  assert.ok(howto.y + howto.height <= 800, `the instructions end at ${howto.y + howto.height}, below the fold`);
  const links = await page.$$eval('a.answer', (all) => all.map((a) => a.getAttribute('href')));
  assert.deepEqual(links, ['?sound=s27', '?sound=n']);
  const preloads = await page.$$eval('link[rel=preload]', (all) => all.map((l) => l.getAttribute('href')));
  assert.deepEqual(preloads.sort(), ['karvonia-core.wasm', 'karvonia.dat']);
  // Each preloaded file is fetched once: the preload is the fetch the page then uses.
  for (const file of ['/karvonia-core.wasm', '/karvonia.dat', '/karvonia-icon.svg']) {
    assert.equal(requests.filter(([url]) => url === file).length, 1, `${file}: ${JSON.stringify(requests)}`);
  }
  assert.deepEqual(requests.filter(([url, status]) => status !== 200 && url !== '/karvonia-texts.txt'), [],
    'a request failed');

  await page.click('#start');
  await waitFor(page, () => window.karvonia.picture.width === 320, 15000);
  await page.evaluate(() => {
    window.claimed = [];
    window.addEventListener('keydown', (e) => window.claimed.push([e.key, e.defaultPrevented]));
  });
  const kKeys = [  // pressed, and whether the page takes it from the browser
    ['Tab', false], ['PageDown', false], ['F5', false], ['Alt+ArrowLeft', false], ['Space', false],
    ['Backspace', false], ['Home', false], ['ArrowDown', false], ['F1', false], ['Control+r', false],
    ['x', true], ['Shift+X', true], ['7', true], ['Enter', true],
  ];
  for (const [key] of kKeys) {  // each on the picture (Tab and Space would act on a button)
    await page.focus('#canvas');
    await page.keyboard.press(key);
  }
  const claimed = await page.evaluate(() => window.claimed.filter(([key]) => key !== 'Shift' && key !== 'Alt' && key !== 'Control'));
  assert.deepEqual(claimed.map(([, taken]) => taken), kKeys.map(([, taken]) => taken),
    JSON.stringify(claimed));
  // And the defaults act: Tab moved the focus off the picture, PageDown scrolled the page.
  await page.focus('#canvas');
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'canvas');
  await page.focus('#canvas');  // PageDown on the picture, as during the show
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.keyboard.press('PageDown');
  await waitFor(page, () => window.scrollY > 0, 5000);
  assert.equal((await stats(page)).phase, 'running');
  assert.deepEqual(errors, []);
  await page.close();
});

test('Web Audio that cannot be had: the show runs silent and the status says so', async () => {
  const kFailures = [
    ['the AudioContext constructor throws', () => {
      window.AudioContext = function () { throw new Error('no audio device'); };
    }],
    ['resume() never settles', () => {
      AudioContext.prototype.resume = () => new Promise(() => {});
    }],
    ['neither AudioWorklet nor ScriptProcessor', () => {
      Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get() { return undefined; } });
      BaseAudioContext.prototype.createScriptProcessor = undefined;
    }],
  ];
  for (const [name, initScript] of kFailures) {
    const { page, errors } = await openPage('/?sound=s27', { initScript });
    await waitForPhase(page, 'ready');
    await page.click('#start');
    await waitFor(page, () => window.karvonia.framesDrawn > 0 && window.karvonia.picture.width === 320, 20000);
    const s = await stats(page);
    assert.equal(s.audio.state, 'none', name);
    assert.ok(s.audio.problem, name);
    assert.match(await page.textContent('#status'), /^Sin sonido \/ no sound: .+/, name);
    assert.equal(s.phase, 'running', name);
    assert.deepEqual(errors.filter((e) => !e.includes('no audio device')), [], name);
    await page.close();
  }
});

test('a damaged data file is refused before the start, with what is wrong on the page', async () => {
  assert.equal(dataFile.name, 'karvonia.dat');
  assert.ok(dataFile.tags.includes('M.K.') && !dataFile.tags.includes('m.k.'), dataFile.tags.join());
  const quote = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const wrongSize = `bytes; the intro's data file is ${dataFile.bytes} bytes$`;
  const kDamaged = [  // site, and what the page must say
    ['/cut/', new RegExp(`^Error: karvonia\\.dat is 50000 ${wrongSize}`)],
    ['/html/', new RegExp(`^Error: karvonia\\.dat is \\d+ ${wrongSize}`)],
    ['/notag/', new RegExp(`^Error: karvonia\\.dat has no module tag \\(${quote(dataFile.tags.join(', '))}\\) ` +
      `at byte ${dataFile.tagOffset}$`)],
    ['/nodata/', /^Error: karvonia\.dat: HTTP 404/],
  ];
  for (const [address, message] of kDamaged) {
    const { page, errors } = await openPage(address);
    await waitForPhase(page, 'failed');
    const status = await page.textContent('#status');
    assert.match(status, message);
    assert.equal(status.split('Error').length, 2, `more than one "Error" in "${status}"`);
    assert.ok(await page.isDisabled('#start'), address);
    assert.equal((await stats(page)).runs, 0);
    assert.deepEqual(errors.filter((e) => !e.includes('404')), [], address);
    await page.close();
  }
});

test("a data error only the program finds: a phone gets an Enter key for the program's wait", async () => {
  const { page, errors } = await openPage('/longsamples/?sound=s27', { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  await waitForPhase(page, 'ready');
  await page.tap('#start');
  await waitFor(page, () => JSON.stringify(window.karvonia.keys) === '["enter"]', 20000);
  assert.equal(await page.textContent('#keys button'), 'Enter');
  await page.tap('#keys button[data-key="enter"]');
  await expectEnding(page);
  assert.match(await page.textContent('#console'), /Error al leer los datos\./);
  assert.deepEqual(errors, []);
  await page.close();
});

// A PNG screenshot's pixels (8-bit RGB or RGBA, as Chromium writes them).
function decodePng(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'not an 8-bit PNG');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `PNG colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + i] = (line[i] + predictor) & 0xFF;
    }
  }
  return { width, height, channels, pixel: (x, y) => out.readUIntBE((y * width + x) * channels, 3) };
}

test('picture pixels are of even size in an 880x660 box (and one with odd margins), drawn in a worker or on the page, and the silent show ends on its closing lines', async () => {
  for (const [address, thread] of [['/?sound=n', 'worker'], ['/?sound=n&paint-here', 'page']]) {
    const { page } = await openPage(address, { viewport: { width: 1000, height: 1000 } });
    await waitForPhase(page, 'ready');
    await page.click('#start');
    await waitForMainLoop(page);
    for (const [boxWidth, boxHeight] of [[880, 660], [883, 659]]) {
      await page.evaluate(([w, h]) => {
        const box = document.getElementById('screen');
        Object.assign(box.style, { width: `${w}px`, height: `${h}px`, flex: 'none', margin: '0 auto' });
      }, [boxWidth, boxHeight]);
      await waitFor(page, (w) => Math.abs(document.getElementById('screen').clientWidth - w) < 1, 5000, boxWidth);
      await page.waitForTimeout(200);
      const s = await stats(page);
      const box = await page.locator('#canvas').boundingBox();
      assert.ok(Number.isInteger(s.scale.x) && Number.isInteger(s.scale.y), JSON.stringify(s.scale));
      assert.equal(box.width, 320 * s.scale.x);
      assert.equal(box.height, 200 * s.scale.y);
      assert.ok(box.width <= boxWidth && box.height <= boxHeight);
      assert.equal(s.thread, thread);
      console.log(`# ${thread}: in an ${boxWidth}x${boxHeight} box the picture is ${box.width}x${box.height} at ` +
        `${box.x},${box.y}: each pixel ${s.scale.x}x${s.scale.y} screen pixels`);
      // Every picture pixel is a block of scale.x by scale.y screen pixels of one colour: colours
      // change only at block edges.
      const shot = decodePng(await page.screenshot({ clip: box }));
      assert.equal(shot.width, box.width);
      let edges = 0;
      for (let y = 0; y < shot.height; ++y) {
        for (let x = 0; x < shot.width; ++x) {
          const firstColumn = x % s.scale.x === 0;
          const firstRow = y % s.scale.y === 0;
          if (firstColumn && firstRow) {
            if (x > 0 && shot.pixel(x, y) !== shot.pixel(x - 1, y)) ++edges;
            continue;
          }
          const neighbour = !firstColumn ? shot.pixel(x - 1, y) : shot.pixel(x, y - 1);
          assert.equal(shot.pixel(x, y), neighbour, `pixel ${x},${y} differs inside its block`);
        }
      }
      assert.ok(edges > 1000, `${edges} colour changes: too plain a picture to tell`);
    }
    // Without sound the program ends quickly after Esc: the closing lines must still stand.
    await page.keyboard.press('Escape');
    await expectEnding(page);
    await page.close();
  }
});

test("a site's own karvonia-texts.txt: its texts in the show, and one that fails the checks refused", async () => {
  const { page, errors } = await openPage('/texts/?sound=n');
  await waitForPhase(page, 'ready');
  await page.click('#start');
  await waitForMainLoop(page);
  await page.keyboard.press('Escape');
  await waitForPhase(page, 'ended', 15000);
  const shown = await page.textContent('#console');
  assert.ok(shown.includes(kSiteClosing.join('\n')), `no closing lines of the site's texts in:\n${shown}`);
  assert.ok(!shown.includes(closingLines[0]), shown);
  assert.deepEqual(errors, []);
  await page.close();

  const bad = await openPage('/badtexts/');
  await waitForPhase(bad.page, 'failed');
  assert.match(await bad.page.textContent('#status'),
    /^Error: karvonia-texts\.txt:8: "UNA LINEA DEMASIADO LARGA" is 25 characters, and 18 fit across the screen at 2x: .* \(and 1 more\)$/);
  assert.ok(await bad.page.isDisabled('#start'));
  assert.equal((await stats(bad.page)).runs, 0);
  await bad.page.close();
});

// Without AudioWorklet (a page served over plain http) the sound is played from the page's
// thread, wherever the machine runs; without OffscreenCanvas too, the machine runs there.
test("an older browser: answered on the page's keyboard, heard through a ScriptProcessor, drawn on the page", async () => {
  const kBrowsers = [  // what the browser lacks, and where the machine runs
    ['AudioWorklet', 'worker', () => {
      Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get() { return undefined; } });
    }],
    ['AudioWorklet and OffscreenCanvas', 'page', () => {
      Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get() { return undefined; } });
      delete HTMLCanvasElement.prototype.transferControlToOffscreen;
    }],
  ];
  for (const [lacking, thread, initScript] of kBrowsers) {
    const { page, errors } = await openPage('/', { initScript });
    await waitForPhase(page, 'ready');
    await page.click('#start');
    await waitFor(page, () => window.karvonia.firstFrameMs !== null, 10000);
    for (const key of ['x', 's', '2', '7']) await page.keyboard.press(key);  // x is no answer
    await waitFor(page, () => window.karvonia.textScreens.join('\n').includes('IRQ'), 10000);
    let s = await stats(page);
    assert.match(s.textScreens.join('\n'), /\(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/, lacking);
    await waitFor(page, () => window.karvonia.audio.nonZero > 0, 40000);
    s = await stats(page);
    assert.equal(s.audio.path, 'ScriptProcessor', lacking);
    assert.equal(s.thread, thread, lacking);
    assert.equal(s.audio.state, 'running', lacking);
    console.log(`# without ${lacking}, the machine on the ${thread === 'page' ? "page's thread" : 'worker'}: ` +
      `ScriptProcessor, ${s.audio.underruns} underruns, queue ${s.audio.depthMs.toFixed(0)} ms`);
    await page.keyboard.press('Escape');
    await expectEnding(page);
    assert.deepEqual(errors, [], lacking);
    await page.close();
  }
});

test('?sound=n runs the show silent; Esc at the prompt ends the program at once', async () => {
  let { page, errors } = await openPage('/?sound=n');
  await waitForPhase(page, 'ready');
  await page.click('#start');
  await waitFor(page, () => window.karvonia.picture.width === 320, 10000);
  await page.waitForTimeout(2000);
  const s = await stats(page);
  assert.match(s.textScreens.join('\n'), /Sonido por SoundBlaster \(s\/n\): n\n/);
  assert.equal(s.cardSamples, 0);
  assert.equal(s.audio.nonZero, 0);
  assert.deepEqual(errors, []);
  await page.close();

  ({ page } = await openPage('/'));
  await waitForPhase(page, 'ready');
  await page.click('#start');
  await waitFor(page, () => window.karvonia.keys.includes('esc'), 10000);
  await page.keyboard.press('Escape');
  await waitForPhase(page, 'ended', 10000);
  assert.equal((await stats(page)).exitCode, 0);
  assert.match(await page.textContent('#console'), /Sonido por SoundBlaster \(s\/n\):/);
  await page.close();
});

test('the full screen button shows the picture and its keys alone, a double click takes it back', async () => {
  const { page } = await openPage('/', { viewport: { width: 1024, height: 768 } });
  await waitForPhase(page, 'ready');
  await page.click('#start');
  await waitFor(page, () => window.karvonia.keys.length > 0, 10000);
  await page.click('#fullscreen');
  await waitFor(page, () => document.fullscreenElement?.id === 'stage', 5000);
  await waitFor(page, () => window.karvonia.scale?.x === 1 && window.karvonia.scale?.y === 1, 5000);
  const picture = await page.locator('#canvas').boundingBox();
  const key = await page.locator('#keys button').first().boundingBox();
  assert.deepEqual([picture.width, picture.height], [640, 400]);
  assert.ok(key.y >= picture.y + picture.height && key.y + key.height <= 768, JSON.stringify({ picture, key }));
  await page.dblclick('#canvas', { position: { x: 10, y: 10 } });
  await waitFor(page, () => document.fullscreenElement === null, 5000);
  await page.close();
});

// The machine's thread (its worker, or the page's with ?paint-here) held for 3 s, as a frozen
// page's is: its waits come back late all at once, and the machine must not run those 3 s in a
// burst. Then the page hidden and shown again.
test('a page that was away goes on from the present, with the sound queue at its target', async () => {
  for (const address of ['/?sound=s27', '/?sound=s27&paint-here']) {
    const { page, errors } = await openPage(address);
    await waitForPhase(page, 'ready');
    await page.click('#start');
    await waitFor(page, () => window.karvonia.audio.nonZero > 0, 30000);
    const thread = await machineThread(page);
    const before = await stats(page);
    const t0 = Date.now();
    await thread.evaluate(() => {
      const until = performance.now() + 3000;
      while (performance.now() < until) { /* the page is away */ }
    });
    await page.waitForTimeout(1000);
    const later = await stats(page);
    const wall = Date.now() - t0;
    const ran = later.machineMs - before.machineMs;
    console.log(`# ${later.thread}, away 3 s: the machine ran ${(ran / 1000).toFixed(2)} s in ${(wall / 1000).toFixed(2)} s; ` +
      `sound queue ${later.audio.depthMs.toFixed(0)} ms, trimmed ${later.audio.trimmed} times`);
    assert.ok(ran < wall - 2000, `${address}: the machine caught up: ${ran} ms of machine time in ${wall} ms`);
    assert.ok(ran > 300, `${address}: the machine did not go on`);
    await waitFor(page, () => window.karvonia.audio.depthMs <= 125, 5000);

    // Hidden, the page has no animation frames: the machine's waits are timers and it keeps
    // the page's time; shown again, they end at frames.
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { value: h, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    for (const hidden of [true, false]) {
      await setHidden(hidden);
      await page.waitForTimeout(500);
      const s0 = await stats(page);
      const w0 = Date.now();
      await page.waitForTimeout(2000);
      const s1 = await stats(page);
      const kept = (s1.machineMs - s0.machineMs) / (Date.now() - w0);
      const atFrames = (s1.frameWaits - s0.frameWaits) / Math.max(1, s1.waits - s0.waits);
      console.log(`# ${later.thread}, ${hidden ? 'hidden' : 'shown'}: the machine kept ${kept.toFixed(2)} of the page's time; ` +
        `${(100 * atFrames).toFixed(0)}% of its waits ended at animation frames`);
      assert.ok(kept > 0.8 && kept < 1.2, `${address}, hidden ${hidden}: the machine ran ${kept} of real time`);
      if (hidden) assert.equal(atFrames, 0, `${address}: a hidden page's waits ended at frames`);
      else assert.ok(atFrames > 0.8, `${address}: only ${atFrames} of the waits of a page shown ended at frames`);
    }
    await waitFor(page, () => window.karvonia.audio.depthMs <= 125, 5000);
    assert.deepEqual(errors, [], address);
    await page.close();
  }
});

// Taps on a phone: the question readable under the picture, a double tap that does not answer
// the next question with the key that appears under the finger, links a finger can hit, and an
// Esc during the title that the page says will end the show after it.
test('every tap right on a phone: the question under the picture, double taps, links, Esc in the title', async () => {
  const { page, errors } = await openPage('/', { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true,
    deviceScaleFactor: 3 });
  await waitForPhase(page, 'ready');
  for (const link of await page.locator('a.answer').all()) {
    const box = await link.boundingBox();
    assert.ok(box.height >= 44, `a link ${box.height} px tall`);
  }
  await page.tap('#start');
  const prompt = async () => ({ text: await page.textContent('#prompt'),
    size: await page.$eval('#prompt', (e) => parseFloat(getComputedStyle(e).fontSize)),
    box: await page.locator('#prompt').boundingBox(), picture: await page.locator('#canvas').boundingBox() });
  const kQuestions = [  // the keys offered, the question shown, and the key tapped (twice for the first)
    ['s n esc', /^Sonido por SoundBlaster \(s\/n\):$/, 's'],
    ['0 1 2 3 4 5 6 7 8 9 esc', /^Puerto : 2\?0h$/, '2'],
    ['1 2 3 4 5 6 7 8 9 esc', /^IRQ : /, '7'],
  ];
  for (const [keys, question, tap] of kQuestions) {
    await waitFor(page, (want) => window.karvonia.keys.join(' ') === want, 10000, keys);
    const shown = await prompt();
    assert.match(shown.text.trim(), question);
    assert.ok(shown.size >= 16, `the question is ${shown.size} px`);
    assert.ok(shown.box.y >= shown.picture.y + shown.picture.height && shown.box.y + shown.box.height <= 844,
      JSON.stringify(shown));
    const key = await page.locator(`#keys button[data-key="${tap}"]`);
    await waitFor(page, () => window.karvonia.keysArmed, 2000);
    if (tap === 's') {
      // A double tap: the second lands where the next question's first key appears.
      const box = await key.boundingBox();
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForTimeout(120);
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForTimeout(500);
      const s = await stats(page);
      assert.equal(s.keys.join(' '), kQuestions[1][0], 'the second tap answered the port question');
      assert.doesNotMatch(s.textScreens.join('\n'), /Puerto : 200h/);
    } else {
      await key.tap();
    }
  }
  await waitFor(page, () => window.karvonia.picture.width === 320 && window.karvonia.titleOn &&
    window.karvonia.keysArmed, 15000);
  assert.equal(await page.textContent('#prompt'), '');
  await page.tap('#keys button[data-key="esc"]');
  assert.match(await page.textContent('#prompt'), /the show ends after the title/);
  const s = await stats(page);
  assert.match(s.textScreens.join('\n'), /\(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/);
  await expectEnding(page);  // once the title is over
  assert.equal(await page.textContent('#prompt'), '');
  assert.deepEqual(errors, []);
  await page.close();
});

// The keyboard: keys typed at once after Start are kept; Enter on a focused button is the
// button's; a silent show opens no AudioContext, one with sound opens one.
test('the keyboard: keys right after Start, Enter on a focused button, an AudioContext only for sound', async () => {
  const countContexts = () => {
    window.contextsOpened = 0;
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
      constructor(...args) { super(...args); ++window.contextsOpened; }
    };
  };
  const kRuns = [  // address, keys typed at once after the click, AudioContexts opened, the answers seen
    ['/', ['s', '2', '7'], 1, /\(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/],
    ['/', ['n'], 0, /\(s\/n\): n\n/],
    ['/?sound=n', [], 0, /\(s\/n\): n\n/],
  ];
  for (const [address, keys, contexts, answered] of kRuns) {
    const { page, errors } = await openPage(address, { initScript: countContexts });
    await waitForPhase(page, 'ready');
    await page.click('#start');
    for (const key of keys) await page.keyboard.press(key);
    await waitFor(page, () => window.karvonia.picture.width === 320, 20000);
    await page.waitForTimeout(500);
    const s = await stats(page);
    assert.match(s.textScreens.join('\n'), answered, `${address} ${keys}`);
    assert.equal(await page.evaluate(() => window.contextsOpened), contexts, `${address} ${keys}`);
    if (contexts === 0) assert.equal(s.audio.state, 'none');
    if (address === '/?sound=n') {
      // Enter on the focused Full screen button during the show: the button's, not the program's.
      await page.focus('#fullscreen');
      await page.keyboard.press('Enter');
      await waitFor(page, () => document.fullscreenElement?.id === 'stage', 5000);
      assert.equal((await stats(page)).phase, 'running');
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a site whose host answers a missing karvonia-texts.txt with an HTML page: the built-in texts, and a console line', async () => {
  for (const site of Object.keys(kHtmlTexts)) {
    const { page, errors } = await openPage(`/${site}/?sound=n`);
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await page.reload();
    await waitForPhase(page, 'ready');
    assert.ok(lines.some((l) => /karvonia-texts\.txt was answered with an HTML page/.test(l)), `${site}: ${lines}`);
    await page.click('#start');
    await waitForMainLoop(page);
    await page.keyboard.press('Escape');
    await expectEnding(page);
    assert.deepEqual(errors, [], site);
    await page.close();
  }
});

test("a site's [page] section: the page's title, heading and about text, as plain text; a bad one refused", async () => {
  const { page, errors } = await openPage('/pagetexts/');
  await waitForPhase(page, 'ready');
  assert.equal(await page.title(), 'FARO 27: invitacion');
  assert.equal(await page.textContent('h1'), 'FARO 27');
  const about = await page.$$eval('#party p', (all) => all.map((p) => p.textContent));
  assert.deepEqual(about, ['Del 27 al 29 de agosto en el faro. Traed vuestro ordenador.', '<b>Entrada libre</b>']);
  assert.equal(await page.locator('#party b').count(), 0, 'the about text was taken as HTML');
  const text = await page.textContent('section.about');
  assert.ok(!text.includes('Aranjuez') && !text.includes('KARVONIA 96'), text);
  assert.match(text, /Press Start/);  // how to use the page stays
  assert.ok(!(await page.title()).includes('KARVONIA'));
  assert.deepEqual(errors, []);
  await page.close();

  const bad = await openPage('/badpage/');
  await waitForPhase(bad.page, 'failed');
  assert.match(await bad.page.textContent('#status'),
    /^Error: karvonia-texts\.txt:\d+: the page's title is 121 characters; at most 120 are taken$/);
  assert.match(await bad.page.title(), /KARVONIA 96/);
  await bad.page.close();
});

test('sizes', () => {
  for (const name of ['karvonia-core.wasm', 'karvonia-core.js', 'karvonia.dat']) {
    console.log(`# ${name}: ${fs.statSync(path.join(site, name)).size} bytes`);
  }
  assert.equal(fs.statSync(path.join(site, 'karvonia.dat')).size, dataFile.bytes);
});
