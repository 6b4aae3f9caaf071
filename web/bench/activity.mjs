// The activity page with a full day's log (8,640 entries, one upload every 10 s, 2 connections
// and 3 monitors each) beside the same page with 10 entries, behind korvel's own page bridge and
// the stand-in program of the browser checks: first visit, later visit, one update (its re-read
// included) and a scroll from top to bottom, then that scroll again under a trace for the
// processor time its longest frame had. Medians of RUNS fresh pages; times are taken in the
// page, from the click to the first frame painted after the rows are in place. The stand-in
// program answers on the page's thread, so its work (the program's, in another process, in the
// shell) is inside the update's time and printed apart.
import { loadavg } from 'node:os';
import { activityLog, fakeBridgeScript } from '../e2e/fake-bridge.mjs';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** In the page: clicks what `find()` gives, then waits for `ready()` and the next painted frame. */
async function timeClick(page, find, ready) {
  return page.evaluate(
    async ({ find, ready }) => {
      const target = new Function(`return (${find})();`)();
      const isReady = new Function(`return (${ready})();`);
      const started = performance.now();
      target.click();
      await new Promise((resolve) => {
        const check = () => (isReady() ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - started;
    },
    { find: find.toString(), ready: ready.toString() },
  );
}

async function openActivity(page) {
  await page.getByRole('button', { name: 'Account menu' }).click();
  await page.getByRole('menuitem', { name: 'Activity' }).waitFor();
  return timeClick(
    page,
    () => [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.trim() === 'Activity'),
    () => document.querySelector('pv-activity li') !== null,
  );
}

async function leaveActivity(page) {
  await page.getByRole('link', { name: 'Dashboard' }).click();
  await page.locator('pv-dashboard').waitFor();
}

const traceCategories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'v8.gc'].join(',');

/**
 * The fast drag once more under a trace, to tell a long frame's own work from the time the
 * page's thread waited for a processor: the longest frame (from one call of the drag's frame
 * callback to the next) beside the processor time the thread got in it.
 */
async function tracedDrag(page, drag) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (data) => events.push(...data.value));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: traceCategories, transferMode: 'ReportEvents' });
  await drag();
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  const ticks = events.filter((e) => e.name === 'FunctionCall' && e.args?.data?.functionName === 'tick').sort((a, b) => a.ts - b.ts);
  if (ticks.length < 2) return { wall: 0, cpu: 0, gc: 0 };
  const thread = events.filter((e) => e.ph === 'X' && e.pid === ticks[0].pid && e.tid === ticks[0].tid).sort((a, b) => a.ts - b.ts);
  let from = ticks[0].ts;
  let to = ticks[1].ts;
  for (let i = 2; i < ticks.length; i++) if (ticks[i].ts - ticks[i - 1].ts > to - from) [from, to] = [ticks[i - 1].ts, ticks[i].ts];
  // The thread's outermost tasks in that frame, and its collections.
  let cpu = 0;
  let end = 0;
  for (const task of thread) {
    if (task.name !== 'RunTask' || task.ts < end) continue;
    end = task.ts + task.dur;
    if (task.ts >= from && task.ts < to) cpu += Math.min(task.tdur ?? 0, to - task.ts);
  }
  const gc = thread.filter((e) => (e.name === 'MajorGC' || e.name === 'MinorGC') && e.ts >= from && e.ts < to);
  return { wall: (to - from) / 1000, cpu: cpu / 1000, gc: gc.reduce((sum, e) => sum + e.dur, 0) / 1000 };
}

async function oneRun(browser, origin, day, next) {
  const page = await browser.context.newPage();
  try {
    await page.addInitScript({ content: fakeBridgeScript({ get_activity_log: day }) });
    await page.goto(`${origin}/dashboard`);
    await page.locator('pv-dashboard').waitFor();
    await page.waitForLoadState('networkidle');
    const first = await openActivity(page);
    const nodes = await page.evaluate(() => document.querySelectorAll('*').length);
    await leaveActivity(page);
    const later = await openActivity(page);

    const update = await page.evaluate(async ({ log, size }) => {
      window.__fakeBridge.answer('get_activity_log', log);
      const { stats } = window.__fakeBridge;
      const parsedBefore = stats.parseMs;
      const programBefore = stats.programMs;
      const started = performance.now();
      window.__fakeBridge.emit('activity-log-updated', null);
      await new Promise((resolve) => {
        const check = () =>
          document.querySelector('pv-activity li')?.getAttribute('aria-setsize') === String(size) ? resolve() : requestAnimationFrame(check);
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { ms: performance.now() - started, parseMs: stats.parseMs - parsedBefore, programMs: stats.programMs - programBefore };
    }, { log: next, size: next.length });

    const scrollRun = (step, most) =>
      page.evaluate(async ({ step, most }) => {
        const longTasks = [];
        const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
        observer.observe({ type: 'longtask' });
        window.scrollTo(0, 0);
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const frames = [];
        let last = performance.now();
        await new Promise((resolve) => {
          const tick = (now) => {
            frames.push(now - last);
            last = now;
            if (frames.length > most || window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1) return resolve();
            window.scrollBy(0, step);
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
        observer.disconnect();
        // The rows of the last position, as the next frame shows them.
        for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const oldest = document.querySelector('pv-activity li:last-child')?.getAttribute('aria-posinset');
        frames.sort((a, b) => a - b);
        return {
          frames: frames.length,
          max: frames.at(-1),
          p95: frames[Math.floor(frames.length * 0.95)],
          longTasks: longTasks.length,
          oldest: Number(oldest),
          rows: document.querySelectorAll('pv-activity li').length,
        };
      }, { step, most });
    // A fast drag of the scroll bar to the end (a new window of rows every frame), then a wheel's
    // pace (120 px a frame) over the first 300 frames.
    const scroll = await scrollRun(1500, 1e9);
    const wheel = await scrollRun(120, 300);
    const traced = await tracedDrag(page, () => scrollRun(1500, 1e9));
    return { first, later, update: update.ms, parse: update.parseMs, program: update.programMs, nodes, scroll, wheel, traced };
  } finally {
    await page.close();
  }
}

export async function benchActivity(browser, origin, runs) {
  const loaded = loadavg().map((l) => l.toFixed(1)).join(' ');
  const sizes = [8640, 10];
  const results = {};
  for (const size of sizes) {
    const day = activityLog(size);
    const next = [
      ...day.slice(0, -1),
      { ...day.at(-1), status: { state: 'failed', reason: 'Unauthorized' } },
      { ...day.at(-1), id: size, status: { state: 'queued' } },
    ];
    const all = [];
    for (let i = 0; i < runs; i++) all.push(await oneRun(browser, origin, day, next));
    const scroll = all.map((r) => r.scroll);
    results[size] = {
      first: median(all.map((r) => r.first)),
      later: median(all.map((r) => r.later)),
      update: median(all.map((r) => r.update)),
      updateWorst: Math.max(...all.map((r) => r.update)),
      parse: median(all.map((r) => r.parse)),
      program: median(all.map((r) => r.program)),
      nodes: median(all.map((r) => r.nodes)),
      scrollMax: median(scroll.map((s) => s.max)),
      scrollWorst: Math.max(...scroll.map((s) => s.max)),
      scrollRuns: scroll.map((s) => Math.round(s.max)),
      scrollP95: median(scroll.map((s) => s.p95)),
      frames: median(scroll.map((s) => s.frames)),
      longTasks: Math.max(...scroll.map((s) => s.longTasks)),
      reached: scroll.every((s) => s.oldest === size + 1),
      wheelMax: median(all.map((r) => r.wheel.max)),
      wheelP95: median(all.map((r) => r.wheel.p95)),
      wheelFrames: median(all.map((r) => r.wheel.frames)),
      rows: Math.max(...scroll.map((s) => s.rows)),
      traced: all.map((r) => r.traced).reduce((a, b) => (b.wall > a.wall ? b : a)),
    };
  }
  const day = results[8640];
  const floor = results[10];
  const ms = (v) => `${v.toFixed(0)} ms`;
  const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
  console.log(`activity page, medians of ${runs} runs: 8,640 entries beside the floor of 10 entries (load average ${loaded} at the start, ${load()} now)`);
  console.log(`  first visit:   ${ms(day.first)}  (floor ${ms(floor.first)}; target 300 ms)`);
  console.log(`  later visit:   ${ms(day.later)}  (floor ${ms(floor.later)}; target 150 ms)`);
  console.log(
    `  update:        ${ms(day.update)}, worst run ${ms(day.updateWorst)}  (floor ${ms(floor.update)}; target 100 ms, the re-read included;` +
      ` of it the stand-in program ${ms(day.program)}, floor ${ms(floor.program)}; the hand-over's JSON parse ${ms(day.parse)}, floor ${ms(floor.parse)})`,
  );
  console.log(
    `  scroll:        ${day.frames} frames, longest ${ms(day.scrollMax)} (worst run ${ms(day.scrollWorst)}; runs ${day.scrollRuns.join(' / ')}), p95 ${ms(day.scrollP95)},` +
      ` ${day.longTasks} long tasks (floor ${floor.frames} frames, longest ${ms(floor.scrollMax)}; target no frame over 50 ms)`,
  );
  console.log(
    `  traced drag:   longest frame ${ms(day.traced.wall)}, the page's thread on a processor ${ms(day.traced.cpu)} of it` +
      ` (garbage collection ${ms(day.traced.gc)}; worst of ${runs} runs; floor ${ms(floor.traced.wall)}, ${ms(floor.traced.cpu)})`,
  );
  console.log(
    `  wheel pace:    ${day.wheelFrames} frames, longest ${ms(day.wheelMax)}, p95 ${ms(day.wheelP95)} (floor ${floor.wheelFrames} frames, longest ${ms(floor.wheelMax)})`,
  );
  console.log(
    `  DOM:           ${day.nodes} elements on the page, at most ${day.rows} rows while scrolled (floor ${floor.nodes});` +
      ` oldest entry reached: ${day.reached ? 'yes' : 'NO'}`,
  );
  return results;
}
