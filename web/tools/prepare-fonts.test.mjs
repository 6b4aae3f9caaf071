import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fontFaces } from './prepare-fonts.mjs';

const families = (css) => [...css.matchAll(/font-family:"([^"]+)";[^}]*font-weight:([\d ]+);[^}]*src:url\("([^"]+)"\)/g)].map((m) => [m[1], m[2], m[3]]);

test('declares the licensed faces only for the files that are present', () => {
  const none = families(fontFaces(() => false));
  assert.equal(none.filter(([family]) => family === 'Proxima Nova').length, 0);
  const bold = families(fontFaces((file) => file === 'ProximaNova-Bold.otf'));
  assert.deepEqual(bold.filter(([family]) => family === 'Proxima Nova'), [
    ['Proxima Nova', '700 900', '/assets/fonts/ProximaNova-Bold.otf'],
  ]);
  const both = families(fontFaces(() => true)).filter(([family]) => family === 'Proxima Nova');
  assert.deepEqual(both.map(([, weights]) => weights), ['400 650', '700 900']);
});

test('always declares the substitute in both weight ranges, swapping in when loaded', () => {
  const css = fontFaces(() => false);
  const figtree = families(css).filter(([family]) => family === 'Figtree');
  assert.deepEqual([...new Set(figtree.map(([, weights]) => weights))], ['400 650', '700 900']);
  assert.equal(css.match(/font-display:swap/g).length, figtree.length);
});
