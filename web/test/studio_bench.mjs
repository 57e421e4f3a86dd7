// The studio's video export in headless Chromium: for each format the browser offers and each
// size, SECONDS of the show made on the virtual clock and encoded, and the speed printed as
// machine seconds per wall second (5x or more is the aim: a two-minute invitation in under 25 s).
// Figures only; nothing is asserted.
//
//   node studio_bench.mjs [SITE_DIR] [SECONDS]   (defaults: ../../build-web/site, 30)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openStudio, serveFolder, launchChromium, saveDownload } from './studio_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, '../../build-web/site'));
const seconds = Number(process.argv[3] || 30);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'karvonia-studio-bench-'));

const server = await serveFolder(site);
const browser = await launchChromium();
try {
  const { page } = await openStudio(browser, server.origin);
  const formats = await page.evaluate(() => Array.from(document.querySelectorAll('#video-codec option'), (o) => [o.value, o.textContent]));
  console.log(`studio video export, ${seconds} s of the show, headless Chromium ${browser.version()}, ${os.cpus().length} cores`);
  console.log('format                      size       frames  wall s  machine s / wall s  MB');
  for (const [codec, label] of formats) {
    if (codec === 'recorder') continue;  // real time by design
    for (const scale of ['1', '2']) {
      await page.selectOption('#video-codec', codec);
      await page.selectOption('#video-size', scale);
      await page.selectOption('#video-length', 'seconds');
      await page.fill('#video-seconds', String(seconds));
      await saveDownload(page, '#make-video', path.join(work, 'video'), 600000);
      const v = await page.evaluate(() => window.studio.video);
      const size = scale === '1' ? '640x400' : '1280x800';
      console.log(`${label.padEnd(27)} ${size.padEnd(10)} ${String(v.frames).padStart(6)}  ${(v.wallMs / 1000).toFixed(2).padStart(6)}  ` +
        `${v.speed.toFixed(2).padStart(18)}  ${(v.bytes / 1048576).toFixed(1).padStart(4)}`);
    }
  }
  await page.close();
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
