// End-to-end checks of the built page in preview mode (no shell), in Debian's Chromium: the
// preview build, which is the release build with the canned answers kept in.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { classesInSources, classesInStyleSheet } from './classes.mjs';
import { startServer } from './server.mjs';
import { a11yChecks } from './a11y-checks.mjs';
import { artifactsDir, assert, assertEqual, launch, runChecks } from './harness.mjs';
import { activityLog, fakeBridgeScript } from './fake-bridge.mjs';

const dist = join(process.cwd(), 'dist', 'preview', 'browser');
const server = await startServer(dist);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launch();
const artifacts = artifactsDir();

async function makePage() {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console.error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => {
    if (new URL(request.url()).hostname === '127.0.0.1') problems.push(`failed request: ${request.url()}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  return { page, problems, done: () => page.close() };
}

// Every class seen on a rendered element, across all checks.
const renderedClasses = new Set();
async function collectClasses(page) {
  const classes = await page.evaluate(() => [...document.querySelectorAll('pv-root [class]')].flatMap((e) => [...e.classList]));
  for (const c of classes) renderedClasses.add(c);
}

async function shot(page, name) {
  await collectClasses(page);
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
}

async function open(page, path) {
  await page.goto(origin + path);
  await page.locator('pv-root header').waitFor();
  await page.waitForFunction(() => document.fonts.status === 'loaded');
}

/** Colours of a screenshot's pixels, read back through a canvas. */
async function pixels(page, png, points) {
  return page.evaluate(
    async ({ data, points }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return points.map(([x, y]) => {
        const [r, g, b] = context.getImageData(x, y, 1, 1).data;
        return '#' + [r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('');
      });
    },
    { data: png.toString('base64'), points },
  );
}

const checks = [
  [
    'starts on the dashboard with the root layout and the full header, without a footer',
    async (page) => {
      await open(page, '/index.html');
      await page.waitForURL(`${origin}/dashboard`);
      const column = page.locator('pv-root > div');
      assertEqual(
        await column.getAttribute('class'),
        'mx-auto flex min-h-screen max-w-[720px] flex-col p-[88px] max-[720px]:max-w-[576px] max-[720px]:px-4 max-[720px]:py-6',
        'layout',
      );
      const box = await page.locator('pv-app-header').boundingBox();
      assertEqual([box.x, box.width], [(800 - 720) / 2 + 88, 720 - 2 * 88], 'header column');
      await page.getByRole('img', { name: 'plovanti Varn' }).waitFor({ timeout: 5000 });
      const logo = await page.getByRole('img', { name: 'plovanti Varn' }).boundingBox();
      assertEqual(Math.round(logo.width), 178, 'logo width');
      assert(Math.abs(logo.height - (178 * 144) / 1197) < 1, 'logo keeps its proportions');
      await page.getByRole('navigation', { name: 'Account' }).waitFor({ timeout: 5000 });
      assertEqual(await page.locator('footer').count(), 0, 'footer count');
      assertEqual(await page.title(), 'Dashboard — plovanti Varn', 'title');
      const styles = await page.evaluate(() => {
        const body = getComputedStyle(document.body);
        return [body.backgroundColor, body.color, body.fontFamily.split(',')[0], getComputedStyle(document.querySelector('.shadow-card') ?? document.body).boxShadow !== 'none'];
      });
      assertEqual(styles, ['rgb(245, 246, 253)', 'rgb(51, 65, 85)', '"Proxima Nova"', true], 'base look');
    },
  ],
  [
    'has the page background in a screenshot',
    async (page) => {
      await open(page, '/dashboard');
      const png = await page.screenshot({ path: join(artifacts, 'dashboard.png') });
      const colours = await pixels(page, png, [[4, 4], [40, 300], [795, 590], [400, 595]]);
      assertEqual(colours, ['#f5f6fd', '#f5f6fd', '#f5f6fd', '#f5f6fd'], 'background pixels');
    },
  ],
  [
    'opens the account menu and reaches the activity page and back',
    async (page) => {
      await open(page, '/dashboard');
      const button = page.getByRole('button', { name: 'Account menu' });
      await button.click();
      await page.getByRole('menu').waitFor();
      const items = await page.getByRole('menuitem').allTextContents();
      assertEqual(items.map((i) => i.trim()), ['Activity', 'Open logs', 'Log out'], 'menu items');
      assertEqual(await button.getAttribute('aria-expanded'), 'true', 'expanded');
      const glyph = await page.locator('[role="menuitem"] i.pi-list').evaluate((i) => [
        getComputedStyle(i, '::before').content,
        getComputedStyle(i).fontFamily,
      ]);
      assertEqual(glyph, ['"\ue967"', 'primeicons'], 'icon glyph');
      await shot(page, 'account-menu');
      await page.getByRole('menuitem', { name: 'Activity' }).click();
      await page.waitForURL(`${origin}/activity`);
      assertEqual(await page.locator('[role="menu"]').count(), 0, 'menu closed');
      await page.getByRole('link', { name: 'Dashboard' }).click();
      await page.waitForURL(`${origin}/dashboard`);
    },
  ],
  [
    'closes the account menu with Escape and gives the focus back to its button',
    async (page) => {
      await open(page, '/dashboard');
      const button = page.getByRole('button', { name: 'Account menu' });
      await button.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menu').waitFor();
      await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Activity', null, { timeout: 5000 });
      await page.keyboard.press('Escape');
      await page.locator('[role="menu"]').waitFor({ state: 'detached', timeout: 5000 });
      assertEqual(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Account menu', 'focus');
      assertEqual(await button.getAttribute('aria-expanded'), 'false', 'collapsed');
    },
  ],
  [
    'routes every address as the route table says',
    async (page) => {
      for (const [path, expected] of [
        ['/', '/dashboard'],
        ['/no/such/page', '/dashboard'],
        ['/presence-detections', '/presence-detections'],
        ['/settings', '/settings'],
        ['/login', '/login'],
        ['/login?forced=1', '/login?forced=1'],
      ]) {
        await open(page, path);
        await page.waitForURL(`${origin}${expected}`);
      }
      await page.getByRole('link', { name: 'Dashboard' }).waitFor({ timeout: 5000 });
      await open(page, '/settings');
      await page.getByRole('heading', { name: 'Settings' }).waitFor({ timeout: 5000 });
      await open(page, '/login');
      await page.locator('pv-app-header.mb-6').waitFor({ timeout: 5000 });
      assertEqual(await page.getByRole('navigation', { name: 'Account' }).count(), 0, 'no account area on login');
      await shot(page, 'login-compact');
    },
  ],
  [
    'signs in from /login into the browser wait until Cancel, and reaches the dashboard by the logo',
    async (page) => {
      await open(page, '/login');
      await page.getByRole('heading', { name: 'Welcome to plovanti Varn' }).waitFor({ timeout: 5000 });
      await page.getByText('Sign in to activate this device').waitFor({ timeout: 5000 });
      await shot(page, 'login');
      await page.getByRole('button', { name: 'Continue with Google' }).click();
      await page.getByRole('status', { name: 'Waiting for browser sign-in' }).waitFor({ timeout: 5000 });
      assertEqual(await page.getByRole('button', { name: 'Log-in with Microsoft' }).count(), 0, 'buttons gone while waiting');
      await shot(page, 'login-waiting');
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Log-in with Microsoft' }).waitFor({ timeout: 5000 });
      await page.getByRole('link', { name: 'Go to dashboard' }).click();
      await page.waitForURL(`${origin}/dashboard`);
    },
  ],
  [
    'shows the canned monitors and networks, and copies a value',
    async (page) => {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      await open(page, '/dashboard');
      const monitors = page.locator('pv-monitor-card .w-36');
      await monitors.first().waitFor({ timeout: 5000 });
      assertEqual(await monitors.allTextContents(), ['MFG32C3Q', 'LG UltraFine 4K', 'Unknown display'], 'monitor labels');
      const networks = page.locator('pv-network-card .rounded-row');
      assertEqual(await networks.count(), 2, 'network boxes');
      const labels = await networks.first().locator('.w-36').allTextContents();
      assertEqual(labels, ['Interface', 'Gateway', 'Gateway - MAC', 'Subnet', 'Wi-Fi - SSID', 'Access point - BSSID', 'Public IP'], 'network rows');
      await page.getByText('Resolving…').waitFor({ timeout: 5000 });
      await page.getByText('Could not resolve gateway hardware address for en0').waitFor({ timeout: 5000 });
      await page.getByText('No presence detection yet').waitFor({ timeout: 5000 });
      const copy = page.getByRole('button', { name: 'Copy serial number' }).nth(1);
      await copy.hover();
      await shot(page, 'dashboard-full');
      await copy.click();
      await page.getByRole('button', { name: 'Copied' }).waitFor({ timeout: 5000 });
      assertEqual(await page.evaluate(() => navigator.clipboard.readText()), '304NTWU0F418', 'clipboard');
      const router = await page.locator('pv-network-card span[role="img"]').first().evaluate((e) => getComputedStyle(e).maskImage);
      assert(router.includes('/assets/icons/router.svg'), `router mask: ${router}`);
    },
  ],
  [
    'reaches the history and the activity log and comes back',
    async (page) => {
      await open(page, '/dashboard');
      await page.getByRole('link', { name: 'See all' }).click();
      await page.waitForURL(`${origin}/presence-detections`);
      await page.getByRole('heading', { name: 'Presence detection history' }).waitFor({ timeout: 5000 });
      await page.getByText('No presence detection yet').waitFor({ timeout: 5000 });
      await shot(page, 'presence-detections');
      await page.getByRole('link', { name: 'Dashboard' }).click();
      await page.waitForURL(`${origin}/dashboard`);
      await page.getByRole('button', { name: 'Account menu' }).click();
      await page.getByRole('menuitem', { name: 'Activity' }).click();
      await page.waitForURL(`${origin}/activity`);
      const entries = page.locator('pv-activity li');
      await entries.first().waitFor({ timeout: 5000 });
      assertEqual(await entries.count(), 4, 'activity entries');
      assertEqual(
        (await page.locator('pv-activity li .h-\\[18px\\]').allTextContents()).map((t) => t.trim()),
        // The preview's canned log comes newest first, so reversed it reads oldest first.
        ['Failed', 'Queued', 'Sent', 'Sent'],
        'statuses',
      );
      await page.getByText('network unreachable').waitFor({ timeout: 5000 });
      await entries.nth(0).getByRole('button', { name: 'Show payload' }).click();
      const payload = await entries.nth(0).locator('pre').textContent();
      assertEqual(payload, '{\n  "monitors": 1\n}', 'payload');
      const pre = await entries.nth(0).locator('pre').evaluate((e) => [getComputedStyle(e).fontSize, getComputedStyle(e).fontFamily.split(',')[0]]);
      assertEqual(pre, ['12px', 'ui-monospace'], 'payload face');
      await shot(page, 'activity');
      await page.getByRole('link', { name: 'Dashboard' }).click();
      await page.waitForURL(`${origin}/dashboard`);
    },
  ],
  ...a11yChecks({ origin, context: browser.context, open, artifacts }),
  [
    'draws a day of activity a screenful at a time, reaches its oldest entry and updates rows in place',
    async (page) => {
      const day = activityLog(8640);
      // The log is made in the page: handing 8.5 MB over to it costs seconds.
      await page.addInitScript({ content: fakeBridgeScript({}) });
      await page.addInitScript({ content: `window.__fakeBridge.answer('get_activity_log', (${activityLog})(8640));` });
      await open(page, '/activity');
      const rows = page.locator('pv-activity li');
      await rows.first().waitFor({ timeout: 10000 });
      const drawn = () =>
        page.evaluate(() => {
          const items = [...document.querySelectorAll('pv-activity li')];
          return {
            count: items.length,
            first: Number(items[0].getAttribute('aria-posinset')),
            last: Number(items.at(-1).getAttribute('aria-posinset')),
            size: Number(items[0].getAttribute('aria-setsize')),
            lastTime: items.at(-1).querySelector('.pi-clock + span').textContent,
          };
        });
      const top = await drawn();
      assertEqual([top.first, top.size], [1, 8640], 'first row and list size');
      assert(top.count >= 7 && top.count <= 40, `rows drawn at the top: ${top.count}`);
      // Scroll to the end in steps, as a user dragging the scroll bar would, then back at a
      // wheel's pace: rows leaving the window give their elements to those entering it.
      const seen = await page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        let most = 0;
        const elements = new Set();
        const look = () => {
          const items = document.querySelectorAll('pv-activity li');
          most = Math.max(most, items.length);
          for (const li of items) elements.add(li);
        };
        const atEnd = () => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
        for (let i = 0; i < 60 && !atEnd(); i++) {
          window.scrollBy(0, document.documentElement.scrollHeight / 30);
          await frame();
          look();
        }
        for (let i = 0; i < 40; i++) {
          window.scrollBy(0, -120);
          await frame();
          look();
        }
        window.scrollTo(0, document.documentElement.scrollHeight);
        await frame();
        await frame();
        return { most, elements: elements.size };
      });
      assert(seen.most <= 40, `at most ${seen.most} rows drawn while scrolling`);
      assert(seen.elements <= 80, `${seen.elements} row elements made while scrolling through the day`);
      const bottom = await drawn();
      const oldest = new Date(day[0].capturedAt);
      const hhmm = [oldest.getHours(), oldest.getMinutes()].map((n) => String(n).padStart(2, '0')).join(':');
      assertEqual([bottom.last, bottom.lastTime], [8640, hhmm], 'the oldest entry at the bottom');
      const overflow = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight - window.scrollY);
      assert(Math.abs(overflow) <= 1, `page scrolled to its end (${overflow} px left)`);

      // An update: the newest entry fails and a new one arrives. Rows of the other entries stay
      // the same elements; only the changed texts and the row of the new entry are touched.
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.waitForFunction(() => document.querySelector('pv-activity li')?.getAttribute('aria-posinset') === '1');
      // After the jump the margin beyond the viewport is drawn once the scroll has rested.
      await page.evaluate(async () => {
        for (let last = -1, same = 0; same < 10; ) {
          await new Promise((resolve) => setTimeout(resolve, 50));
          const count = document.querySelectorAll('pv-activity li').length;
          same = count === last ? same + 1 : 0;
          last = count;
        }
        for (const li of document.querySelectorAll('pv-activity li')) li.__shown = Number(li.getAttribute('aria-posinset'));
      });
      const mutations = await page.evaluate(async () => {
        const day = await window.__KORVEL_INTERNALS__.invoke('get_activity_log', {});
        const log = [
          ...day.slice(0, -1),
          { ...day.at(-1), status: { state: 'failed', reason: 'Unauthorized' } },
          { ...day.at(-1), id: 8640, capturedAt: '2026-03-02T00:00:10.000Z', status: { state: 'queued' } },
        ];
        const list = document.querySelector('pv-activity ul');
        const seen = [];
        const observer = new MutationObserver((records) => seen.push(...records));
        observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
        window.__fakeBridge.answer('get_activity_log', log);
        window.__fakeBridge.emit('activity-log-updated', null);
        await new Promise((resolve) => {
          const wait = () =>
            document.querySelector('pv-activity li')?.getAttribute('aria-setsize') === '8641' ? resolve() : setTimeout(wait, 10);
          wait();
        });
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        observer.disconnect();
        const items = [...list.querySelectorAll(':scope > li')];
        const at = (li) => Number(li.getAttribute('aria-posinset'));
        return {
          // Each entry moved one place down; a row showing anything else shows another entry.
          given: items.filter((li) => li.__shown + 1 !== at(li)).map((li) => [at(li), li.querySelector('.h-\\[18px\\]').textContent.trim()]),
          second: items[1].querySelector('.text-text-error')?.textContent ?? null,
          rowsAdded: seen.flatMap((m) => [...m.addedNodes]).filter((n) => n.nodeName === 'LI').length,
          childLists: seen.filter((m) => m.type === 'childList' && m.target !== list).length,
        };
      });
      assertEqual(mutations.given, [[1, 'Queued']], 'rows given another entry by the update');
      assertEqual(mutations.second, 'Unauthorized', 'the failed entry shows its reason');
      assertEqual(mutations.rowsAdded, 1, 'rows added');
      // Inside rows only the failed entry's reason appears (and the posinset attributes move).
      assert(mutations.childLists <= 3, `${mutations.childLists} changes of elements inside rows`);
    },
  ],
  [
    'defines every class of the templates and of the rendered pages in the style sheet',
    async () => {
      const cssFile = readdirSync(dist).find((f) => /^styles-.*\.css$/.test(f));
      const defined = classesInStyleSheet(readFileSync(join(dist, cssFile), 'utf8'));
      const used = new Set([...classesInSources(join(process.cwd(), 'src', 'app')), ...renderedClasses]);
      const missing = [...used].filter((c) => !defined.has(c)).sort();
      assertEqual(missing, [], 'classes without a rule');
      assert(renderedClasses.size > 100, `only ${renderedClasses.size} rendered classes seen`);
    },
  ],
];

let result = { passed: 0, failed: 1 };
try {
  console.log(`e2e: ${origin} in ${process.env.CHROMIUM ?? '/usr/bin/chromium'}`);
  result = await runChecks(checks, makePage);
  if (browser.escaped.length) {
    result.failed++;
    console.log(`  FAIL requests left 127.0.0.1:\n       ${browser.escaped.join('\n       ')}`);
  } else {
    result.passed++;
    console.log('  ok   no request left 127.0.0.1');
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`e2e: ${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed ? 1 : 0);
