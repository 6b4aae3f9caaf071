// The page-side bridge script against a stand-in transport: replies, bare-text rejections,
// event delivery and immediate unregistering.
'use strict';
const assert = require('assert');
const path = require('path');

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
  assert.deepStrictEqual(bare, [], 'posted through a handler the page script never wrapped');
  console.log('bridge script: ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
