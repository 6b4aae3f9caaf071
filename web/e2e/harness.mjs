// Minimal runner for the browser checks: one shared browser, a fresh page per check.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/**
 * The shared browser. `intercept: false` leaves the page's requests to the browser itself, as in
 * the program (the driver's interception costs a page's first render about 100 ms): the browser's
 * resolver then refuses every host but the local server, and nothing is remembered.
 */
export async function launch({ intercept = true } = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), 'pv-e2e-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: intercept ? chromiumArgs : [...chromiumArgs, '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
    viewport: { width: 800, height: 600 },
  });
  // Anything that is not the local server is refused and remembered.
  const escaped = [];
  if (intercept) {
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1') return route.continue();
      escaped.push(url.href);
      return route.abort();
    });
  }
  return {
    context,
    escaped,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export async function runChecks(checks, makePage) {
  let passed = 0;
  let failed = 0;
  for (const [name, check] of checks) {
    const { page, problems, done } = await makePage();
    const start = performance.now();
    try {
      await check(page);
      if (problems.length) throw new Error(`page problems:\n  ${problems.join('\n  ')}`);
      passed++;
      console.log(`  ok   ${name} (${((performance.now() - start) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failed++;
      console.log(`  FAIL ${name}\n       ${String(error?.stack ?? error).split('\n').join('\n       ')}`);
    } finally {
      await done();
    }
  }
  return { passed, failed };
}

export function artifactsDir() {
  const dir = process.env.VARN_WEB_ARTIFACTS ?? join(process.cwd(), 'e2e', 'artifacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}
