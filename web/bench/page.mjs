// Benchmark of the built page (not a test): its initial size as the asset table stores it
// (brotli, quality 11, window 22; fonts counted apart) and its time to first render in Chromium
// (median of warm loads, navigation start to the first paint with the routed page in place);
// then the activity page with a day's log (activity.mjs). Requests go to the local server
// without interception unless ROUTED=1.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { launch } from '../e2e/harness.mjs';
import { startServer } from '../e2e/server.mjs';
import { benchActivity } from './activity.mjs';
import { fakeBridgeScript } from '../e2e/fake-bridge.mjs';

const dist = join(process.cwd(), 'dist', 'browser');
const loads = Number(process.env.LOADS ?? 15);
const server = await startServer(dist);
const origin = `http://127.0.0.1:${server.address().port}`;
// The program's page makes its requests without a driver in between, and so do both the page
// with a day's log and its floor here; ROUTED=1 puts the driver's interception under both.
const routed = process.env.ROUTED === '1';
const browser = await launch({ intercept: routed });
console.log(`requests: ${routed ? "through the driver's interception (ROUTED=1), page and floor alike" : 'not intercepted, page and floor alike'}`);

const brotli = (path) =>
  brotliCompressSync(readFileSync(join(dist, path)), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;

try {
  const page = await browser.context.newPage();
  // The release build has no canned answers: it starts signed in behind the stand-in program.
  await page.addInitScript({ content: fakeBridgeScript({}) });
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await page.goto(`${origin}/index.html`);
  await page.locator('pv-dashboard').waitFor();
  await page.waitForLoadState('networkidle');
  const files = [...new Set(requested)].map((p) => (p === '/index.html' ? '/index.html' : p));
  const code = files.filter((p) => /\.(html|js|css)$/.test(p));
  const fonts = files.filter((p) => /\.(woff2?|otf|ttf)$/.test(p));
  const sum = (list) => list.reduce((total, p) => total + brotli(p.slice(1)), 0);
  console.log(`initial: ${(sum(code) / 1024).toFixed(1)} KiB brotli in ${code.length} files (${code.join(' ')})`);
  console.log(`fonts:   ${(sum(fonts) / 1024).toFixed(1)} KiB brotli in ${fonts.length} files`);

  const times = [];
  for (let i = 0; i < loads; i++) {
    await page.goto(`${origin}/index.html`, { waitUntil: 'commit' });
    const t = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const painted = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
          if (document.querySelector('pv-dashboard > *')) return painted();
          const observer = new MutationObserver(() => {
            if (document.querySelector('pv-dashboard > *')) {
              observer.disconnect();
              painted();
            }
          });
          observer.observe(document, { childList: true, subtree: true });
        }),
    );
    times.push(t);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`first render: median ${median.toFixed(0)} ms of ${loads} warm loads (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)})`);
  await page.close();
  await benchActivity(browser, origin, Number(process.env.RUNS ?? 5));
} finally {
  await browser.close();
  server.close();
}
