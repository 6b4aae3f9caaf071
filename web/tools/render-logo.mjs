// Renders the header logo (public/assets/logo/plovanti-varn.png, 1197 x 144, transparent) from
// our own mark and the word mark set in Figtree. Run by hand when the artwork changes.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const font = readFileSync(join(root, 'node_modules/@fontsource-variable/figtree/files/figtree-latin-wght-normal.woff2'));
const mark = `<svg xmlns="http://www.w3.org/2000/svg" width="144" height="144" viewBox="0 0 32 32">
<rect width="32" height="32" rx="8" fill="#7646FF"/>
<path d="M16 6.5c-4.1 0-7.2 3-7.2 6.9 0 4.9 7.2 11.4 7.2 11.4s7.2-6.5 7.2-11.4c0-3.9-3.1-6.9-7.2-6.9z" fill="#fff"/>
<circle cx="16" cy="13.3" r="2.6" fill="#7646FF"/><rect x="9" y="26" width="14" height="1.8" rx=".9" fill="#fff" opacity=".8"/></svg>`;

const userDataDir = mkdtempSync(join(tmpdir(), 'pv-logo-'));
const browser = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
try {
  const page = await browser.newPage();
  const dataUrl = await page.evaluate(
    async ({ fontData, markSvg }) => {
      const face = new FontFace('Mark', `url(data:font/woff2;base64,${fontData})`, { weight: '300 900' });
      await face.load();
      document.fonts.add(face);
      const [width, height, pad, gap] = [1197, 144, 4, 40];
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      const image = new Image();
      image.src = `data:image/svg+xml;base64,${btoa(markSvg)}`;
      await image.decode();
      ctx.drawImage(image, 0, 0, height, height);
      // Size the words so their inked height fills the picture, then spread them to its width.
      const words = [['plovanti ', '#020617', 800], ['Varn', '#7646FF', 700]];
      const text = words.map((w) => w[0]).join('');
      let size = 200;
      const metrics = () => {
        ctx.font = `800 ${size}px Mark`;
        return ctx.measureText(text);
      };
      while (size > 10) {
        const m = metrics();
        if (m.actualBoundingBoxAscent + m.actualBoundingBoxDescent <= height - 2 * pad) break;
        size--;
      }
      const m = metrics();
      const available = width - height - gap;
      const spacing = Math.max(0, (available - m.width) / (text.length - 1));
      ctx.letterSpacing = `${spacing}px`;
      let x = height + gap;
      const baseline = pad + m.actualBoundingBoxAscent;
      for (const [word, colour, weight] of words) {
        ctx.font = `${weight} ${size}px Mark`;
        ctx.fillStyle = colour;
        ctx.fillText(word, x, baseline);
        x += ctx.measureText(word).width;
      }
      return canvas.toDataURL('image/png');
    },
    { fontData: font.toString('base64'), markSvg: mark },
  );
  writeFileSync(join(root, 'public/assets/logo/plovanti-varn.png'), Buffer.from(dataUrl.split(',')[1], 'base64'));
} finally {
  await browser.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
