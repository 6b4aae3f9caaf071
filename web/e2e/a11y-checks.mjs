// Browser checks of reflow, keyboard focus and the accessibility audit, for every page and state.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { longValues, swapFakeBridge, useFakeBridge } from './fake-bridge.mjs';
import { assert, assertEqual } from './harness.mjs';
import { layoutFaults, reflowSizes } from './layout.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** What has the focus, as a person would name it. */
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'the document';
    const name = e.getAttribute('aria-label') ?? e.textContent?.trim().replace(/\s+/g, ' ');
    return `${e.getAttribute('role') ?? e.tagName.toLowerCase()} "${name}"`;
  });
}

async function focusLandsOn(page, expected, what) {
  try {
    await page.waitForFunction(
      (expected) => {
        const e = document.activeElement;
        if (!e || e === document.body) return false;
        const name = e.getAttribute('aria-label') ?? e.textContent?.trim().replace(/\s+/g, ' ');
        return `${e.getAttribute('role') ?? e.tagName.toLowerCase()} "${name}"` === expected;
      },
      expected,
      { timeout: 5000 },
    );
  } catch {
    throw new Error(`${what}: focus expected on ${expected}, found on ${await focused(page)}`);
  }
}

/** Whether the element is what a person sees at its own centre (nothing drawn over it). */
function onTop(locator) {
  return locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit !== null && (hit === e || e.contains(hit));
  });
}

/**
 * @param {{ origin: string, context: import('playwright-core').BrowserContext, open: Function, artifacts: string }} env
 */
export function a11yChecks({ origin, context, open, artifacts }) {
  const company = { is_authenticated: false, get_mdm_enrollment: { managed: true, enrolled: true, authMode: 'company' } };
  /** Every page and state a person can reach, with the program's answers that lead there. */
  const states = [
    { name: 'dashboard', go: (page) => open(page, '/dashboard') },
    {
      name: 'account menu',
      go: async (page) => {
        await open(page, '/dashboard');
        await page.getByRole('button', { name: 'Account menu' }).click();
        await page.getByRole('menu').waitFor();
      },
    },
    { name: 'sign-in buttons', go: (page) => open(page, '/login') },
    {
      name: 'browser wait',
      go: async (page) => {
        await open(page, '/login');
        await page.getByRole('button', { name: 'Continue with Google' }).click();
        await page.getByRole('button', { name: 'Cancel' }).waitFor();
      },
    },
    {
      name: 'failed sign-in',
      failures: { start_oauth: 'Failed to open the browser: no handler for https://sign-in.example.com/authorize' },
      go: async (page) => {
        await open(page, '/login');
        await page.getByRole('button', { name: 'Log-in with Microsoft' }).click();
        await page.getByRole('alert').waitFor();
      },
    },
    {
      name: 'activation',
      answers: company,
      go: async (page) => {
        await open(page, '/login');
        await page.getByRole('status', { name: 'Activating this managed device' }).waitFor();
      },
    },
    {
      name: 'failed activation',
      answers: company,
      failures: { retry_activation: 'MSAL broker helper timed out after 60s' },
      go: async (page) => {
        await open(page, '/login');
        await page.getByRole('button', { name: 'Retry activation' }).waitFor();
      },
    },
    { name: 'forced sign-in', answers: company, failures: { retry_activation: 'MSAL broker helper timed out after 60s' }, go: (page) => open(page, '/login?forced=1') },
    { name: 'presence history', go: (page) => open(page, '/presence-detections') },
    {
      name: 'activity with a payload open',
      go: async (page) => {
        await open(page, '/activity');
        await page.getByRole('button', { name: 'Show payload' }).first().click();
        await page.locator('pv-activity pre').first().waitFor();
      },
    },
    { name: 'settings', answers: { is_authenticated: true }, go: (page) => open(page, '/settings') },
  ];

  // These two draw nothing the others do not.
  const reflowStates = states.filter((s) => !['activation', 'forced sign-in'].includes(s.name));

  /** Runs `measure` in each state, in one page whose window `size` sets up. */
  async function inEveryState(size, measure, only = states) {
    const page = await context.newPage();
    try {
      if (size) {
        const cdp = await context.newCDPSession(page);
        await cdp.send('Emulation.setDeviceMetricsOverride', {
          width: size.width,
          height: size.height,
          deviceScaleFactor: size.scale,
          mobile: false,
        });
      }
      await useFakeBridge(page, longValues);
      for (const [i, state] of only.entries()) {
        if (i > 0) await swapFakeBridge(page, { ...longValues, ...state.answers }, state.failures);
        else assert(!state.answers && !state.failures, 'the first state runs on the usual answers');
        await state.go(page);
        await measure(page, state.name);
      }
    } finally {
      await page.close();
    }
  }

  return [
    [
      'reflows at 640x480, at 150 % and 200 % zoom and at device scale 2: no sideways scrolling, nothing spilling or overlapping',
      async () => {
        const found = [];
        // The sizes side by side: each page mostly waits on its own.
        await Promise.all(reflowSizes.map((size) =>
          inEveryState(size, async (page, state) => {
            await page.waitForFunction(() => document.fonts.status === 'loaded');
            for (const fault of await page.evaluate(layoutFaults)) found.push(`${size.name}, ${state}: ${fault}`);
            if (state === 'dashboard') {
              // Through the protocol: a screenshot of the driver's own would reset the emulated window.
              const cdp = await context.newCDPSession(page);
              const { data } = await cdp.send('Page.captureScreenshot', { format: 'png' });
              writeFileSync(join(artifacts, `reflow-${size.name.replace(/\W+/g, '-')}.png`), Buffer.from(data, 'base64'));
            }
            if (state !== 'sign-in buttons') return;
            const [a, b] = await Promise.all(
              ['Continue with Google', 'Log-in with Microsoft'].map((name) => page.getByRole('button', { name }).boundingBox()),
            );
            if (size.width >= 640) {
              assert(Math.abs(a.y - b.y) < 1, `${size.name}: the sign-in buttons stack although they fit side by side`);
              assert(Math.abs(a.width - b.width) < 1, `${size.name}: sign-in buttons of unequal width`);
            }
            if (size.width <= 400) assert(b.y >= a.y + a.height, `${size.name}: the sign-in buttons do not stack`);
          }, reflowStates),
        ));
        assertEqual(found, [], 'layout faults');
      },
    ],
    [
      'keeps the focus on the sign-in page: Enter, Cancel and a failed sign-in',
      async (page) => {
        await useFakeBridge(page, longValues);
        await open(page, '/login');
        assertEqual(await page.title(), 'Sign in — plovanti Varn', 'title');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Tab');
        await focusLandsOn(page, 'button "Continue with Google"', 'Tab');
        await page.keyboard.press('Enter');
        await focusLandsOn(page, 'button "Cancel"', 'Enter on the sign-in button');
        const status = page.getByRole('status', { name: 'Waiting for browser sign-in' });
        assertEqual((await status.textContent()).trim(), 'Waiting for browser sign-in...', 'status text');
        await page.keyboard.press('Enter');
        await focusLandsOn(page, 'button "Continue with Google"', 'Cancel');

        await page.evaluate(() => window.__fakeBridge.fail('start_oauth', 'Failed to open the browser: no handler for https'));
        await page.keyboard.press('Tab');
        await focusLandsOn(page, 'button "Log-in with Microsoft"', 'Tab');
        await page.keyboard.press('Enter');
        const alert = page.getByRole('alert');
        await alert.waitFor({ timeout: 5000 });
        assertEqual(await alert.textContent(), 'Failed to open the browser: no handler for https', 'alert text');
        await focusLandsOn(page, 'button "Log-in with Microsoft"', 'failed sign-in');
      },
    ],
    [
      'walks the account menu by keyboard and closes it when the focus leaves it',
      async (page) => {
        await open(page, '/dashboard');
        const button = page.getByRole('button', { name: 'Account menu' });
        await button.focus();
        await page.keyboard.press('ArrowDown');
        await focusLandsOn(page, 'menuitem "Activity"', 'ArrowDown on the button');
        for (const [key, expected] of [
          ['ArrowDown', 'Open logs'],
          ['ArrowDown', 'Log out'],
          ['ArrowDown', 'Activity'],
          ['ArrowUp', 'Log out'],
          ['Home', 'Activity'],
          ['End', 'Log out'],
        ]) {
          await page.keyboard.press(key);
          await focusLandsOn(page, `menuitem "${expected}"`, key);
        }
        await page.keyboard.press('Escape');
        await focusLandsOn(page, 'button "Account menu"', 'Escape');
        await page.keyboard.press('ArrowUp');
        await focusLandsOn(page, 'menuitem "Log out"', 'ArrowUp on the button');

        // Tab leaves the menu for "See all", which the open panel would cover.
        await page.keyboard.press('Tab');
        await focusLandsOn(page, 'a "See all"', 'Tab out of the menu');
        await page.locator('[role="menu"]').waitFor({ state: 'detached', timeout: 5000 });
        assert(await onTop(page.getByRole('link', { name: 'See all' })), '"See all" is covered');
        assertEqual(await button.getAttribute('aria-expanded'), 'false', 'collapsed');

        await button.focus();
        await page.keyboard.press('Enter');
        await focusLandsOn(page, 'menuitem "Activity"', 'Enter on the button');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await focusLandsOn(page, 'button "Account menu"', 'Open logs');
      },
    ],
    [
      'moves the focus to each new page and names it in the title',
      async (page) => {
        await open(page, '/dashboard');
        await page.getByRole('button', { name: 'Account menu' }).focus();
        await page.keyboard.press('Enter');
        await focusLandsOn(page, 'menuitem "Activity"', 'menu');
        await page.keyboard.press('Enter');
        await page.waitForURL(`${origin}/activity`);
        await focusLandsOn(page, 'h1 "Activity"', 'the menu\'s "Activity"');
        assertEqual(await page.title(), 'Activity — plovanti Varn', 'title');
        await page.keyboard.press('Shift+Tab');
        await focusLandsOn(page, 'a "Dashboard"', 'Shift+Tab from the heading');
        await page.keyboard.press('Enter');
        await page.waitForURL(`${origin}/dashboard`);
        await focusLandsOn(page, 'h1 "Dashboard"', 'back to the dashboard');
        assertEqual(await page.title(), 'Dashboard — plovanti Varn', 'title');
        await page.keyboard.press('Tab');
        await focusLandsOn(page, 'a "See all"', 'Tab from the heading');
        await page.keyboard.press('Enter');
        await page.waitForURL(`${origin}/presence-detections`);
        await focusLandsOn(page, 'h1 "Presence detection history"', '"See all"');
        assertEqual(await page.title(), 'Presence detection history — plovanti Varn', 'title');

        await open(page, '/dashboard');
        await page.getByRole('button', { name: 'Account menu' }).focus();
        await page.keyboard.press('ArrowUp');
        await focusLandsOn(page, 'menuitem "Log out"', 'menu');
        await page.keyboard.press('Enter');
        await page.waitForURL(`${origin}/login`);
        await focusLandsOn(page, 'h1 "Welcome to plovanti Varn"', 'signing out');
        assertEqual(await page.title(), 'Sign in — plovanti Varn', 'title');
      },
    ],
    [
      'passes the accessibility audit on every page and state, colour contrast aside',
      async () => {
        const found = [];
        const contrast = new Map();
        await inEveryState(null, async (page, state) => {
          await page.evaluate(axeSource);
          const violations = await page.evaluate(async () => {
            const result = await window.axe.run(document, { resultTypes: ['violations'] });
            return result.violations.map((v) => ({
              id: v.id,
              nodes: v.nodes.map((n) => ({
                target: n.target.join(' '),
                colours: n.any[0]?.data,
                text: document.querySelector(n.target.join(' '))?.textContent?.trim().slice(0, 30),
              })),
            }));
          });
          for (const v of violations) {
            if (v.id !== 'color-contrast') {
              found.push(`${state}: ${v.id} at ${v.nodes.map((n) => n.target).join(', ')}`);
              continue;
            }
            for (const { colours: c, text } of v.nodes) {
              const pair = `${c?.contrastRatio}:1, ${c?.fgColor} on ${c?.bgColor}`;
              contrast.set(pair, new Set([...(contrast.get(pair) ?? []), `${text} (${c?.fontSize})`]));
            }
          }
        });
        // Contrast follows from the design's colour tokens; it is reported, not failed.
        for (const [pair, texts] of contrast) console.log(`       contrast ${pair}: ${[...texts].join('; ')}`);
        assertEqual(found, [], 'accessibility violations');
      },
    ],
  ];
}
