// The page-side bridge script against a stand-in transport: replies, bare-text rejections,
// event delivery and immediate unregistering. Then the WebView2 page script around it in each
// kind of frame it meets, since WebView2 runs it in every frame: only our origin's top frame
// gets the bridge.
//   node bridge_script_test.js [--page-script FILE --secret SECRET]
// With a page script a WebView2 window injected (the whole-program test keeps one), the frame
// cases run that script instead of the one made here from korvel/js.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const posted = [];
// As in WebKit, the handler that the page script wrapped at load is a script wrapper: once the
// collector drops it, a new lookup gives a fresh handler without the wrapping, whose messages the
// program refuses. The bridge must go on posting through the wrapped one.
const bare = [];
const wrapped = { postMessage: (t) => posted.push(JSON.parse(t)) };
let lookups = 0;
const fresh = () => ({ postMessage: (t) => bare.push(t) });
global.window = { webkit: { messageHandlers: { get korvel() { return lookups++ === 0 ? wrapped : fresh(); } } } };
require(path.join(__dirname, '..', 'js', 'bridge.js'));
const K = window.__KORVEL_INTERNALS__;
const E = window.__KORVEL_EVENT_PLUGIN_INTERNALS__;

(async () => {
  const ok = K.invoke('get_thing');
  const bad = K.invoke('nope', { a: 1 });
  assert.deepStrictEqual(posted[0], { id: 1, cmd: 'get_thing', args: {} });
  assert.deepStrictEqual(posted[1].args, { a: 1 });
  K.__receive({ kind: 'reply', id: 2, ok: false, error: 'Command nope not found' });
  K.__receive({ kind: 'reply', id: 1, ok: true, value: { x: 1 } });
  assert.deepStrictEqual(await ok, { x: 1 });
  await bad.then(() => assert.fail('resolved'), (e) => assert.strictEqual(e, 'Command nope not found'));

  const seen = [];
  const handler = K.transformCallback((e) => seen.push([e.event, e.id, e.payload]));
  const listening = K.invoke('plugin:event|listen', { event: 'ev', target: { kind: 'Any' }, handler });
  K.__receive({ kind: 'reply', id: posted[2].id, ok: true, value: 9 });
  assert.strictEqual(await listening, 9);
  K.__receive({ kind: 'event', handler, event: 'ev', id: 9, payload: null });
  E.unregisterListener('ev', 9);
  K.__receive({ kind: 'event', handler, event: 'ev', id: 9, payload: 'late' });
  assert.deepStrictEqual(seen, [['ev', 9, null]]);

  const once = [];
  const h2 = K.transformCallback((e) => once.push(e.payload), true);
  K.__receive({ kind: 'event', handler: h2, event: 'x', id: 1, payload: 1 });
  K.__receive({ kind: 'event', handler: h2, event: 'x', id: 1, payload: 2 });
  assert.deepStrictEqual(once, [1]);
  // A kept answer: named as the base of the next call, whose reply takes its elements again.
  const last = () => posted[posted.length - 1];
  const first = K.invoke('list');
  assert.strictEqual(last().base, undefined);
  K.__receive({ kind: 'reply', id: last().id, ok: true, key: 5, value: [{ n: 0 }, { n: 1 }, { n: 2 }] });
  const held = await first;
  const again = K.invoke('list');
  assert.strictEqual(last().base, 5);
  K.__receive({ kind: 'reply', id: last().id, ok: true, key: 6, base: 5, runs: [1, 2, 1, 0, 1, 0], fresh: [{ n: 3 }] });
  const rebuilt = await again;
  assert.deepStrictEqual(rebuilt, [{ n: 1 }, { n: 2 }, { n: 3 }, { n: 0 }]);
  assert.ok(rebuilt[0] === held[1] && rebuilt[3] === held[0], 'elements taken again are the same objects');
  // Two calls named the same base: each reply is rebuilt from it, whichever comes first.
  const a = K.invoke('list');
  const b = K.invoke('list');
  assert.strictEqual(posted[posted.length - 2].base, 6);
  assert.strictEqual(last().base, 6);
  K.__receive({ kind: 'reply', id: last().id, ok: true, key: 8, base: 6, runs: [0, 1, 0], fresh: [] });
  K.__receive({ kind: 'reply', id: posted[posted.length - 2].id, ok: true, key: 7, value: [1, 2] });
  assert.deepStrictEqual(await b, [{ n: 1 }]);
  assert.deepStrictEqual(await a, [1, 2]);
  // A reply on a base the call did not name is refused; a failure keeps the base; a reply
  // without a key drops it.
  const wrong = K.invoke('list');
  assert.strictEqual(last().base, 7);
  K.__receive({ kind: 'reply', id: last().id, ok: true, key: 9, base: 4, runs: [0, 1, 0], fresh: [] });
  await wrong.then(() => assert.fail('resolved'), (e) => assert.match(e, /does not hold/));
  const failed = K.invoke('list');
  K.__receive({ kind: 'reply', id: last().id, ok: false, error: 'busy' });
  await failed.catch(() => {});
  const small = K.invoke('list');
  assert.strictEqual(last().base, 7);
  K.__receive({ kind: 'reply', id: last().id, ok: true, value: [] });
  await small;
  K.invoke('list');
  assert.strictEqual(last().base, undefined);
  assert.strictEqual(K.invoke('other') && last().base, undefined, 'kept per command');
  // A long answer in pieces: the parts ahead of the reply are joined in order, the whole list
  // kept as one; a reply missing a part fails; parts of no pending call are dropped.
  const parted = K.invoke('pieces');
  const partedId = last().id;
  K.__receive({ kind: 'part', id: 999, value: ['stray'] });
  K.__receive({ kind: 'part', id: partedId, value: [{ n: 0 }, { n: 1 }] });
  K.__receive({ kind: 'part', id: partedId, value: [{ n: 2 }] });
  K.__receive({ kind: 'reply', id: partedId, ok: true, key: 20, parts: 2, value: [{ n: 3 }] });
  const whole = await parted;
  assert.deepStrictEqual(whole, [{ n: 0 }, { n: 1 }, { n: 2 }, { n: 3 }]);
  const onParts = K.invoke('pieces');
  assert.strictEqual(last().base, 20);
  K.__receive({ kind: 'reply', id: last().id, ok: true, key: 21, base: 20, runs: [3, 1, 0, 0, 1, 0], fresh: [] });
  const reordered = await onParts;
  assert.ok(reordered[0] === whole[3] && reordered[1] === whole[0], 'a joined answer is a base like any other');
  const short = K.invoke('pieces');
  K.__receive({ kind: 'part', id: last().id, value: [1] });
  K.__receive({ kind: 'reply', id: last().id, ok: true, key: 22, parts: 2, value: [2] });
  await short.then(() => assert.fail('resolved'), (e) => assert.strictEqual(e, 'korvel bridge: the answer lacks pieces it was sent in'));
  const unasked = K.invoke('pieces');
  K.__receive({ kind: 'reply', id: last().id, ok: true, parts: 1, value: [2] });
  await unasked.then(() => assert.fail('resolved'), (e) => assert.match(e, /lacks pieces/));
  assert.deepStrictEqual(bare, [], 'posted through a handler the page script never wrapped');
  console.log('bridge script: ok');

  await webview2Frames();
  console.log('WebView2 page script in frames: ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

function option(name) {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
}

// One document of a WebView2 window: its own global with the web view's transport, in the top
// frame or in a child frame of one of our pages.
function webview2Document(origin, topFrame) {
  const posted = [];
  const listeners = [];
  // Frozen: whatever the runtime's own object allows, the page script changes nothing of it.
  const webview = Object.freeze({
    postMessage(m) {
      assert.strictEqual(this, webview, 'postMessage called without its object');
      posted.push(m);
    },
    addEventListener: (type, fn) => listeners.push({ type, fn }),
  });
  const global = { chrome: { webview }, location: { origin } };
  global.window = global;
  global.top = topFrame ? global : { location: { origin: 'http://korvel.localhost' } };
  vm.createContext(global);
  return { global, webview, transport: webview.postMessage, posted, listeners };
}

async function webview2Frames() {
  const ours = 'http://korvel.localhost';
  const given = option('--page-script');
  const secret = given ? option('--secret') : '0123456789abcdef0123456789abcdef';
  assert.ok(secret, '--page-script needs --secret');
  const js = path.join(__dirname, '..', 'js');
  const run = given
    ? (doc) => vm.runInContext(fs.readFileSync(given, 'utf8'), doc.global)
    : (doc) => {
        const guard = vm.runInContext(fs.readFileSync(path.join(js, 'webview2_page.js'), 'utf8'), doc.global);
        const bridge = fs.readFileSync(path.join(js, 'bridge.js'), 'utf8');
        guard(ours, secret, vm.runInContext(`(function(send){\n${bridge}\n})`, doc.global));
      };
  const cases = [
    { why: 'our top frame', origin: ours, top: true, installs: true },
    { why: 'a child frame of our own origin', origin: ours, top: false, installs: false },
    { why: 'a foreign page in the top frame', origin: 'https://evil.example', top: true, installs: false },
    { why: 'a look-alike host in the top frame', origin: 'http://korvel.localhost.evil.example', top: true, installs: false },
    { why: 'our origin on another port', origin: 'http://korvel.localhost:8080', top: true, installs: false },
    { why: 'a foreign child frame in our page', origin: 'https://ads.example', top: false, installs: false },
  ];
  for (const c of cases) {
    const doc = webview2Document(c.origin, c.top);
    run(doc);
    const g = doc.global;
    if (!c.installs) {
      assert.strictEqual(g.__KORVEL_INTERNALS__, undefined, `${c.why}: bridge installed`);
      assert.strictEqual(g.__KORVEL_EVENT_PLUGIN_INTERNALS__, undefined, `${c.why}: event internals installed`);
      assert.strictEqual(doc.webview.postMessage, doc.transport, `${c.why}: transport wrapped`);
      assert.deepStrictEqual(doc.listeners, [], `${c.why}: listens to the program`);
      continue;
    }
    const K = g.__KORVEL_INTERNALS__;
    assert.ok(K && typeof K.invoke === 'function', `${c.why}: no bridge`);
    assert.strictEqual(doc.webview.postMessage, doc.transport, `${c.why}: the runtime's postMessage replaced`);
    assert.ok(g.__KORVEL_EVENT_PLUGIN_INTERNALS__, `${c.why}: no event internals`);
    // Every message carries the secret.
    const answer = K.invoke('get_thing', { a: 1 });
    assert.deepStrictEqual(doc.posted, [secret + '{"id":1,"cmd":"get_thing","args":{"a":1}}']);
    // The program's answers come back as the web view's message events.
    assert.deepStrictEqual(doc.listeners.map((l) => l.type), ['message']);
    doc.listeners[0].fn({ data: { kind: 'reply', id: 1, ok: true, value: 7 } });
    assert.strictEqual(await answer, 7);
  }
}
