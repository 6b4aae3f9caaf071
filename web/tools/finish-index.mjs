// Links the built style sheet so that it does not hold back the first paint: the page's inline
// block already carries the tokens, base rules and font faces.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The built folder, relative to web/: dist/browser unless named (the preview build's).
const folder = process.argv[2] ?? join('dist', 'browser');
const indexPath = join(dirname(fileURLToPath(import.meta.url)), '..', folder, 'index.html');
const html = readFileSync(indexPath, 'utf8');
const link = /<link rel="stylesheet" href="(styles-[A-Z0-9]+\.css)">/;
const match = link.exec(html);
if (!match) {
  if (html.includes(`media="print" onload=`)) process.exit(0);
  console.error(`finish-index: no style sheet link in ${folder}/index.html`);
  process.exit(1);
}
const href = match[1];
writeFileSync(
  indexPath,
  html.replace(
    link,
    `<link rel="stylesheet" href="${href}" media="print" onload="this.media='all'">` +
      `<noscript><link rel="stylesheet" href="${href}"></noscript>`,
  ),
);
