// End-to-end checks of the built page in preview mode (no shell), in Debian's Chromium.
import { join } from 'node:path';
import { startServer } from './server.mjs';
import { artifactsDir, assert, assertEqual, launch, runChecks } from './harness.mjs';

const dist = join(process.cwd(), 'dist', 'browser');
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
      assertEqual(await column.getAttribute('class'), 'mx-auto flex min-h-screen max-w-[720px] flex-col p-[88px]', 'layout');
      const box = await page.locator('pv-app-header').boundingBox();
      assertEqual([box.x, box.width], [(800 - 720) / 2 + 88, 720 - 2 * 88], 'header column');
      await page.getByRole('img', { name: 'plovanti Varn' }).waitFor({ timeout: 5000 });
      const logo = await page.getByRole('img', { name: 'plovanti Varn' }).boundingBox();
      assertEqual(Math.round(logo.width), 178, 'logo width');
      assert(Math.abs(logo.height - (178 * 144) / 1197) < 1, 'logo keeps its proportions');
      await page.getByRole('navigation', { name: 'Account' }).waitFor({ timeout: 5000 });
      assertEqual(await page.locator('footer').count(), 0, 'footer count');
      assertEqual(await page.title(), 'plovanti Varn', 'title');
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
      await page.screenshot({ path: join(artifacts, 'account-menu.png') });
      await page.getByRole('menuitem', { name: 'Activity' }).click();
      await page.waitForURL(`${origin}/activity`);
      assertEqual(await page.locator('[role="menu"]').count(), 0, 'menu closed');
      await page.getByRole('link', { name: 'Dashboard' }).click();
      await page.waitForURL(`${origin}/dashboard`);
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
      await page.screenshot({ path: join(artifacts, 'login.png') });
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
