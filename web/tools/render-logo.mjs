// Renders the header logo (public/assets/logo/plovanti-varn.png, 1197 x 144, transparent) from
// our own mark and the word mark set in Figtree. Run by hand when the artwork changes.
import { readFileSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const font = readFileSync(join(root, 'node_modules/@fontsource-variable/figtree/files/figtree-latin-wght-normal.woff2'));
const width = 1197;
const height = 144;

const html = `<!doctype html><html><head><style>
@font-face{font-family:Mark;font-weight:300 900;src:url(data:font/woff2;base64,${font.toString('base64')}) format("woff2")}
html,body{margin:0;background:transparent}
#logo{width:${width}px;height:${height}px;display:flex;align-items:center;gap:36px;white-space:nowrap}
#word{font-family:Mark;font-weight:800;color:#020617;letter-spacing:6px;line-height:1;padding-bottom:22px}
#word span{color:#7646FF;font-weight:700}
</style></head><body><div id="logo">
<svg width="144" height="144" viewBox="0 0 32 32"><rect width="32" height="32" rx="8" fill="#7646FF"/>
<path d="M16 6.5c-4.1 0-7.2 3-7.2 6.9 0 4.9 7.2 11.4 7.2 11.4s7.2-6.5 7.2-11.4c0-3.9-3.1-6.9-7.2-6.9z" fill="#fff"/>
<circle cx="16" cy="13.3" r="2.6" fill="#7646FF"/><rect x="9" y="26" width="14" height="1.8" rx=".9" fill="#fff" opacity=".8"/></svg>
<div id="word">plovanti <span>Varn</span></div></div></body></html>`;

const userDataDir = mkdtempSync(join(tmpdir(), 'pv-logo-'));
const browser = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  viewport: { width, height },
});
try {
  const page = await browser.newPage();
  await page.setContent(html);
  await page.evaluate(() => document.fonts.ready);
  // Grow the type until the word mark fills the width left beside the mark.
  await page.evaluate((target) => {
    const word = document.getElementById('word');
    let size = 40;
    word.style.fontSize = `${size}px`;
    while (word.getBoundingClientRect().right < target && size < 116) word.style.fontSize = `${++size}px`;
    word.style.fontSize = `${size - 1}px`;
  }, width - 2);
  await page.locator('#logo').screenshot({ path: join(root, 'public/assets/logo/plovanti-varn.png'), omitBackground: true });
} finally {
  await browser.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
