// What the page's and the studio's tests share: the content types a plain web server gives,
// Debian's Chromium headless with a fresh profile, and a page whose errors are collected.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.dat': 'application/octet-stream',
  '.svg': 'image/svg+xml', '.txt': 'text/plain; charset=utf-8',
};

// The Chromium on PATH (Debian's package), headless, with playwright's own fresh profile;
// without the background services, whose connections this machine's closed network refuses.
export async function launchChromium(extraArgs = []) {
  let executablePath = null;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      executablePath = execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
      break;
    } catch { /* not this one */ }
  }
  if (!executablePath) throw new Error('no chromium on PATH: scripts/install-deps --web');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', ...extraArgs];
  return chromium.launch({ executablePath, headless: true, args });
}

// A page in a context of its own (closed with it) at url; `errors` collects the page's errors
// and console errors, but for the 404 of a site without karvonia-texts.txt, as a server gives it.
export async function openPageCollectingErrors(browser, url, { contextOptions = {}, initScript = null } = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  if (initScript) await page.addInitScript(initScript);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const noTexts = (m) => m.location()?.url?.endsWith('/karvonia-texts.txt');
  page.on('console', (m) => { if (m.type() === 'error' && !noTexts(m)) errors.push(m.text()); });
  page.once('close', () => context.close().catch(() => {}));
  await page.goto(url);
  return { page, errors };
}
