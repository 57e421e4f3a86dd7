// What the studio's test and its benchmark share: a folder served on 127.0.0.1, Debian's
// Chromium headless, the studio opened and ready, a download saved, and small modules made here.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { kTypes, launchChromium as launch, openPageCollectingErrors } from './browser.mjs';

// The folder's files as a plain web server gives them; a missing one is a 404. `answers` puts
// other answers in place of files: { name: { type, body } }.
export async function serveFolder(folder, answers = {}) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(folder, path.basename(name));
    if (answers[name]) {
      response.writeHead(200, { 'Content-Type': answers[name].type }).end(answers[name].body);
      return;
    }
    if (name.includes('/') || !fs.existsSync(file)) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' })
      .end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Debian's Chromium headless, playing sound without a click.
export function launchChromium() {
  return launch(['--autoplay-policy=no-user-gesture-required']);
}

// A fresh page on studio.html, ready; `errors` collects the page's errors (the 404 of a site
// without karvonia-texts.txt is expected).
export async function openStudio(browser, origin, { initScript = null } = {}) {
  const { page, errors } = await openPageCollectingErrors(browser, origin + '/studio.html', {
    contextOptions: { viewport: { width: 1280, height: 1000 }, acceptDownloads: true }, initScript });
  await page.waitForFunction(() => window.studio?.phase !== 'loading', null, { timeout: 30000 });
  const phase = await page.evaluate(() => window.studio.phase);
  if (phase !== 'ready') throw new Error(`the studio did not start: ${await page.textContent('#studio-status')}`);
  return { page, errors };
}

// Clicks `selector` and saves the file the page hands out.
export async function saveDownload(page, selector, target, timeout = 30000) {
  const [download] = await Promise.all([page.waitForEvent('download', { timeout }), page.click(selector)]);
  await download.saveAs(target);
  return target;
}

// A 31-sample module of one pattern: sample 1 played on the four channels in turn, every 8
// rows, at C-2; `samples` are the samples' lengths in bytes (a square wave each), `effect`
// [number, parameter] is put on every note, `tag` the four bytes at 1080.
export function makeModule({ samples = [4000], effect = [0, 0], tag = 'M.K.', name = 'studio test' } = {}) {
  const channels = /^(\d)CHN$/.test(tag) ? Number(tag[0]) : 4;
  const header = 1084, pattern = 64 * channels * 4;
  const total = samples.reduce((a, b) => a + b, 0);
  const bytes = new Uint8Array(header + pattern + total);
  const text = (at, s) => { for (let i = 0; i < s.length; ++i) bytes[at + i] = s.charCodeAt(i); };
  text(0, name);
  samples.forEach((length, i) => {
    const at = 20 + 30 * i;
    text(at, `sample ${i + 1}`);
    bytes[at + 22] = (length / 2) >> 8;
    bytes[at + 23] = (length / 2) & 0xFF;
    bytes[at + 25] = 64;
    bytes[at + 29] = 1;  // no loop
  });
  bytes[950] = 1;
  bytes[951] = 127;
  text(1080, tag);
  const period = 428;
  for (let row = 0; row < 64; row += 8) {
    const at = header + (row * channels + (row / 8) % channels) * 4;
    bytes[at] = period >> 8;
    bytes[at + 1] = period & 0xFF;
    bytes[at + 2] = (1 << 4) | effect[0];
    bytes[at + 3] = effect[1];
  }
  let at = header + pattern;
  for (const length of samples) {
    for (let i = 0; i < length; ++i) bytes[at + i] = (i >> 4) & 1 ? 0x40 : 0xC0;
    at += length;
  }
  return bytes;
}
