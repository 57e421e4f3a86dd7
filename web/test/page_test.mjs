// The intro's web page in headless Chromium: the page loads, the show's frames reach the canvas
// (a screenshot with the flames and the scroller is saved beside the site), the card is heard
// through Web Audio, the prompt is answered from the address or the page's keyboard, Esc ends
// the show with its closing lines on the page, and a missing data file is reported. Prints the
// time from load to the first frame, the page's CPU use while the show runs and the sizes.
//
//   node page_test.mjs [SITE_DIR]     (default: ../../build-web/site)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, '../../build-web/site'));
const screenshotPath = path.join(path.dirname(site), 'screenshot.png');
const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.dat': 'application/octet-stream',
};

let server;
let origin;
let browser;

// The site as a web server would give it; under /nodata/ the same site without karvonia.dat.
function serve(request, response) {
  let url = new URL(request.url, 'http://x').pathname;
  let withData = true;
  if (url.startsWith('/nodata/')) {
    url = url.slice('/nodata'.length);
    withData = false;
  }
  const name = url === '/' ? 'index.html' : path.basename(url);
  const file = path.join(site, name);
  if ((!withData && name === 'karvonia.dat') || !fs.existsSync(file)) {
    response.writeHead(404).end('not found');
    return;
  }
  response.writeHead(200, {
    'Content-Type': kTypes[path.extname(name)] || 'application/octet-stream',
    'Cache-Control': 'no-store',
  });
  fs.createReadStream(file).pipe(response);
}

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'karvonia-core.wasm')), `no site at ${site}: run make web`);
  server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function openPage(query = '', prefix = '', initScript = null) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 1000 } });
  if (initScript) await page.addInitScript(initScript);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${origin}${prefix}/${query}`);
  return { page, errors };
}

const stats = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.karvonia)));
const waitFor = (page, predicate, timeout, arg) => page.waitForFunction(predicate, arg, { timeout, polling: 100 });

// Waits until the canvas shows both the flames (red to orange pixels, not the yellow of a
// standing line) in its upper part and the scroller's light, bluish letters in its lower part,
// in a 320x200 picture; returns the two pixel counts.
const waitForFlamesAndScroller = (page, least, timeout) => waitFor(page, (want) => {
  const canvas = document.getElementById('canvas');
  if (canvas.width !== 320) return false;
  const data = canvas.getContext('2d').getImageData(0, 0, 320, 200).data;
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
  return flame >= want.flame && scroller >= want.scroller ? { flame, scroller } : false;
}, timeout, least).then((handle) => handle.jsonValue());

const closingLines = ["Invtro KARVONA '96", 'Codigo, graficos y musica: ULMAR TEK'];

// Releases Esc during the show: the program ends with exit code 0, the closing lines stand on
// the page's text screen, and the page reported no error.
async function endWithEsc(page, errors) {
  await page.keyboard.press('Escape');
  await waitFor(page, () => window.karvonia.phase === 'ended', 15000);
  const s = await stats(page);
  assert.equal(s.exitCode, 0);
  const shown = await page.textContent('#console');
  for (const line of closingLines) assert.ok(shown.includes(line), `no "${line}" in:\n${shown}`);
  assert.deepEqual(errors, []);
  await page.close();
}

test('answered from the address: frames, sound, CPU figures, Esc and the closing lines', async () => {
  const { page, errors } = await openPage('?sound=s27');
  await waitFor(page, () => window.karvonia.phase === 'ready', 20000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.click('#start');
  await waitFor(page, () => window.karvonia.firstFrameMs !== null, 10000);
  let s = await stats(page);
  console.log(`# load to first frame: ${s.firstFrameMs.toFixed(0)} ms (ready to start at ` +
    `${s.readyMs.toFixed(0)} ms, click to first frame ${(s.firstFrameMs - s.startedMs).toFixed(0)} ms)`);

  // The prompt is answered by the address and left: its rows come out when the mode changes.
  await waitFor(page, () => window.karvonia.textScreens.join('\n').includes('IRQ'), 10000);
  s = await stats(page);
  const prompt = s.textScreens.join('\n');
  assert.match(prompt, /Sonido por SoundBlaster \(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/);

  // The title burns, then the scroller rises under the invitation lines.
  const seen = await waitForFlamesAndScroller(page, { flame: 300, scroller: 800 }, 60000);
  await page.locator('#screen').screenshot({ path: screenshotPath });
  console.log(`# screenshot ${screenshotPath}: ${seen.flame} flame and ${seen.scroller} scroller pixels`);

  // Sound: a running context and samples that are not silence.
  await waitFor(page, () => window.karvonia.audio.nonZero > 0, 15000);
  s = await stats(page);
  assert.equal(s.audio.state, 'running');
  assert.ok(s.cardBytes > 0);

  // CPU use over a few seconds of the show: the main thread's task time (Chromium's metrics)
  // and the share spent inside the program between its waits.
  const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .map((m) => [m.name, m.value]));
  const browserCdp = await browser.newBrowserCDPSession();
  const processes = async () => (await browserCdp.send('SystemInfo.getProcessInfo')).processInfo;
  const p0 = await processes();
  const m0 = await metric();
  const s0 = await stats(page);
  const t0 = Date.now();
  await page.waitForTimeout(5000);
  const m1 = await metric();
  const s1 = await stats(page);
  const p1 = await processes();
  const wall = (Date.now() - t0) / 1000;
  const cpuOf = (list, type) => list.filter((p) => !type || p.type === type).reduce((sum, p) => sum + p.cpuTime, 0);
  console.log(`# CPU of the whole browser while the show runs: ${(100 * (cpuOf(p1) - cpuOf(p0)) / wall).toFixed(1)}% ` +
    `of a core (the page's renderer ${(100 * (cpuOf(p1, 'renderer') - cpuOf(p0, 'renderer')) / wall).toFixed(1)}%)`);
  const task = (m1.TaskDuration - m0.TaskDuration) / wall;
  const inside = (s1.busyMs - s0.busyMs) / 1000 / wall;
  const fps = (s1.framesDrawn - s0.framesDrawn) / wall;
  console.log(`# CPU while the show runs: main thread busy ${(100 * task).toFixed(1)}% ` +
    `(script ${(100 * (m1.ScriptDuration - m0.ScriptDuration) / wall).toFixed(1)}%), inside the program ` +
    `${(100 * inside).toFixed(1)}%; ${fps.toFixed(1)} frames drawn a second; ` +
    `${((s1.waits - s0.waits) / wall).toFixed(0)} waits a second`);
  console.log(`# sound: context at ${s1.audio.sampleRate} Hz, ${s1.audio.underruns} underruns, ` +
    `queue ${s1.audio.depthMs.toFixed(0)} ms`);
  assert.ok(s1.framesDrawn > s0.framesDrawn, 'the canvas stopped changing');
  // The card's samples are played at the context's rate: output per input as the two rates,
  // give or take the queue's nudge.
  const perInput = (s1.audio.played - s0.audio.played) / (s1.audio.consumed - s0.audio.consumed);
  const expected = s1.audio.sampleRate / 22222;
  assert.ok(Math.abs(perInput / expected - 1) < 0.02, `${perInput} output samples an input one, not ${expected}`);

  await endWithEsc(page, errors);
});

test("answered on the page's keyboard, heard through a ScriptProcessor where AudioWorklet is missing", async () => {
  const { page, errors } = await openPage('', '', () => {
    Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get() { return undefined; } });
  });
  await waitFor(page, () => window.karvonia.phase === 'ready', 20000);
  await page.click('#start');
  await waitFor(page, () => window.karvonia.firstFrameMs !== null, 10000);
  for (const key of ['x', 's', '2', '7']) await page.keyboard.press(key);  // x is no answer
  await waitFor(page, () => window.karvonia.textScreens.join('\n').includes('IRQ'), 10000);
  let s = await stats(page);
  assert.match(s.textScreens.join('\n'), /\(s\/n\): s\n\s*Puerto : 220h\n\s*IRQ : 7\n/);
  await waitFor(page, () => window.karvonia.audio.nonZero > 0, 40000);
  s = await stats(page);
  assert.equal(s.audio.path, 'ScriptProcessor');
  assert.equal(s.audio.state, 'running');
  console.log(`# ScriptProcessor: ${s.audio.underruns} underruns, queue ${s.audio.depthMs.toFixed(0)} ms`);
  await endWithEsc(page, errors);
});

test('?sound=n runs the show silent until Esc', async () => {
  const { page, errors } = await openPage('?sound=n');
  await waitFor(page, () => window.karvonia.phase === 'ready', 20000);
  await page.click('#start');
  await waitFor(page, () => document.getElementById('canvas').width === 320, 10000);
  await page.waitForTimeout(2000);
  let s = await stats(page);
  assert.match(s.textScreens.join('\n'), /Sonido por SoundBlaster \(s\/n\): n\n/);
  assert.equal(s.cardBytes, 0);
  assert.equal(s.audio.nonZero, 0);
  await endWithEsc(page, errors);
});

test('Esc at the prompt ends the program at once', async () => {
  const { page } = await openPage();
  await waitFor(page, () => window.karvonia.phase === 'ready', 20000);
  await page.click('#start');
  await waitFor(page, () => window.karvonia.firstFrameMs !== null, 10000);
  await page.keyboard.press('Escape');
  await waitFor(page, () => window.karvonia.phase === 'ended', 10000);
  const s = await stats(page);
  assert.equal(s.exitCode, 0);
  assert.match(await page.textContent('#console'), /Sonido por SoundBlaster \(s\/n\):/);
  await page.close();
});

test('the full screen button shows the picture alone at 4:3, a double click takes it back', async () => {
  const { page } = await openPage();
  await waitFor(page, () => window.karvonia.phase === 'ready', 20000);
  await page.click('#fullscreen');
  await waitFor(page, () => document.fullscreenElement?.id === 'screen', 5000);
  const box = await page.locator('#canvas').boundingBox();
  const viewport = page.viewportSize();
  assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.01, `canvas ${box.width}x${box.height}`);
  assert.ok(Math.abs(Math.min(viewport.width, (viewport.height * 4) / 3) - box.width) < 2,
    `canvas ${box.width} wide on a ${viewport.width}x${viewport.height} screen`);
  await page.dblclick('#canvas', { position: { x: 10, y: 10 } });  // beside the start button
  await waitFor(page, () => document.fullscreenElement === null, 5000);
  await page.close();
});

test('a site without karvonia.dat says so and offers no start', async () => {
  const { page } = await openPage('', '/nodata');
  await waitFor(page, () => window.karvonia.phase === 'failed', 20000);
  assert.match(await page.textContent('#status'), /karvonia\.dat: HTTP 404/);
  assert.ok(await page.isDisabled('#start'));
  await page.close();
});

test('sizes', () => {
  for (const name of ['karvonia-core.wasm', 'karvonia-core.js', 'karvonia.dat']) {
    console.log(`# ${name}: ${fs.statSync(path.join(site, name)).size} bytes`);
  }
});
