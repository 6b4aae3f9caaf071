import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeKorvel, flush } from '../testing/fake-korvel';
import { formatConsoleArgs, forwardConsoleToLog } from './console-forwarding';
import { locationFromStack } from './korvel/log';

const methods = ['log', 'info', 'warn', 'error', 'debug'] as const;

describe('formatConsoleArgs', () => {
  const cyclic: Record<string, unknown> = { name: 'loop' };
  cyclic['self'] = cyclic;
  const withStack = new Error('disk full');
  withStack.stack = 'Error: disk full\n    at save (main.js:1:2)';
  const withoutStack = new TypeError('bad input');
  withoutStack.stack = '';

  it.each([
    ['text, number and object', ['loaded', 42, { a: [1, 'x'], b: null }], 'loaded 42 {"a":[1,"x"],"b":null}'],
    ['booleans, null and arrays', [true, false, null, []], 'true false null []'],
    ['an error with a stack', [withStack], 'Error: disk full\n    at save (main.js:1:2)'],
    ['an error without a stack', [withoutStack], 'TypeError: bad input'],
    ['a cyclic object', [cyclic], '[object Object]'],
    ['a big integer', [10n], '10'],
    ['values JSON leaves out', ['a', undefined, () => 1, Symbol('s'), 'b'], 'a    b'],
    ['no arguments', [], ''],
  ])('formats %s', (_, args, expected) => {
    expect(formatConsoleArgs(args)).toBe(expected);
  });
});

describe('locationFromStack', () => {
  const chromium = [
    'Error',
    '    at log (http://app.localhost/main-ABC.js:1:100)',
    '    at info (http://app.localhost/main-ABC.js:1:200)',
    '    at console.consoleToLog [as log] (http://app.localhost/main-ABC.js:1:300)',
    '    at http://app.localhost/chunk-X.js:4:5',
  ].join('\n');
  const chromiumAnonymous = [
    'Error',
    '    at log (http://app.localhost/main-ABC.js:1:100)',
    '    at info (http://app.localhost/main-ABC.js:1:200)',
    '    at http://app.localhost/main-ABC.js:1:300',
  ].join('\n');
  const webkit = [
    'log@plovanti-app://localhost/main-ABC.js:1:100',
    'forEach@[native code]',
    '@plovanti-app://localhost/main-ABC.js:1:150',
    'info@plovanti-app://localhost/main-ABC.js:1:200',
    'consoleToLog@plovanti-app://localhost/main-ABC.js:1:300',
    'dispatch@plovanti-app://localhost/chunk-X.js:4:5',
  ].join('\n');

  it.each([
    ['a named Chromium frame', chromium, 'console.consoleToLog [as log]@http://app.localhost/main-ABC.js:1:300'],
    ['an anonymous Chromium frame', chromiumAnonymous, '<anonymous>@http://app.localhost/main-ABC.js:1:300'],
    ['a Chromium frame of another form', 'Error\n  at a (x:1:1)\n  at b (x:1:2)\n  at native', undefined],
    ['a short Chromium trace', 'Error\n    at log (x:1:1)', undefined],
    ['a WebKit trace', webkit, 'consoleToLog@plovanti-app://localhost/main-ABC.js:1:300'],
    ['no trace', undefined, undefined],
  ])('reads %s', (_, stack, expected) => {
    expect(locationFromStack(stack)).toBe(expected);
  });
});

describe('forwardConsoleToLog', () => {
  const originals = Object.fromEntries(methods.map((m) => [m, console[m]]));
  let fake: FakeKorvel | undefined;
  const engine: string[] = [];

  beforeEach(() => {
    engine.length = 0;
    for (const m of methods) console[m] = (...args: unknown[]) => void engine.push(`${m}:${args.length}`);
  });
  afterEach(() => {
    for (const m of methods) console[m] = originals[m];
    fake?.uninstall();
    fake = undefined;
  });

  it('leaves the console alone outside the shell', () => {
    const before = methods.map((m) => console[m]);
    forwardConsoleToLog();
    expect(methods.map((m) => console[m])).toEqual(before);
  });

  it.each([
    ['log', 3],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
    ['debug', 2],
  ] as const)('sends console.%s at level %i after the engine printed it', (method, level) => {
    fake = new FakeKorvel().install();
    forwardConsoleToLog();
    console[method]('hello', { n: 1 });
    expect(engine).toEqual([`${method}:2`]);
    const record = fake.last('plugin:log|log').args ?? {};
    expect(record['level']).toBe(level);
    expect(record['message']).toBe('hello {"n":1}');
    expect(Object.keys(record).filter((k) => !['level', 'message', 'location'].includes(k))).toEqual([]);
  });

  it('names the console wrapper as the location', () => {
    fake = new FakeKorvel().install();
    forwardConsoleToLog();
    console.warn('x');
    expect(String(fake.last('plugin:log|log').args?.['location'])).toMatch(/consoleToLog.*@.+:\d+:\d+$/);
  });

  it('drops a failed log request and survives a throwing bridge', async () => {
    fake = new FakeKorvel().install();
    fake.failures.set('plugin:log|log', 'Command plugin:log|log not allowed by ACL');
    // An unhandled rejection would fail the run by itself.
    {
      forwardConsoleToLog();
      console.error();
      expect(fake.last('plugin:log|log').args?.['message']).toBe('');
      window.__KORVEL_INTERNALS__!.invoke = () => {
        throw new Error('bridge gone');
      };
      expect(() => console.info('still fine')).not.toThrow();
      await flush();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(engine).toEqual(['error:0', 'info:1']);
    }
  });

  it('does not recurse when the bridge itself writes to the console', () => {
    fake = new FakeKorvel().install();
    const invoke = window.__KORVEL_INTERNALS__!.invoke;
    window.__KORVEL_INTERNALS__!.invoke = (cmd, args, options) => {
      console.warn('bridge noise');
      return invoke(cmd, args, options);
    };
    forwardConsoleToLog();
    console.warn('once');
    expect(fake.count('plugin:log|log')).toBe(1);
    expect(engine).toEqual(['warn:1', 'warn:1']);
  });
});
