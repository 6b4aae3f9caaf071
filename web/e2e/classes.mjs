// Class names used by the templates and defined by the built style sheet.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const token = /^[a-z0-9][a-z0-9:/\[\].\-]*$/;

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return name.endsWith('.ts') && !name.endsWith('.spec.ts') ? [path] : [];
  });
}

/** Classes named in `class="…"`, `[class.x]` and class-list string constants of the components. */
export function classesInSources(dir) {
  const found = new Set();
  const add = (list) => {
    for (const c of list.split(/\s+/)) if (c && token.test(c)) found.add(c);
  };
  for (const file of sourceFiles(dir)) {
    const text = readFileSync(file, 'utf8');
    if (!text.includes('@Component')) continue;
    for (const m of text.matchAll(/\sclass="([^"]*)"/g)) add(m[1]);
    for (const m of text.matchAll(/\[class\.([^\]=]+)\]=/g)) found.add(m[1]);
    // Quoted lists of several utility classes, as kept in constants and bindings.
    for (const m of text.matchAll(/'([^'\n]+)'/g)) {
      const parts = m[1].trim().split(/\s+/);
      if (parts.length >= 2 && parts.every((p) => token.test(p))) add(m[1]);
    }
  }
  return found;
}

/** Every class that some selector of the sheet names. */
export function classesInStyleSheet(css) {
  const found = new Set();
  const withoutBlocks = css.replace(/\{[^{}]*\}/g, '{}');
  for (const m of withoutBlocks.matchAll(/\.((?:\\.|[a-zA-Z0-9_-])+)/g)) {
    found.add(m[1].replace(/\\(.)/g, '$1'));
  }
  return found;
}
