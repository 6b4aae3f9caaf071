// Writes the font faces and the page document before a build or test run.
// "Proxima Nova" is licensed separately: its faces are declared only when its files have been
// dropped into public/assets/fonts/, so the page never asks for files that are not there.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const fontsDir = join(root, 'public', 'assets', 'fonts');
const generated = join(root, 'src', 'generated');

const weightRanges = [
  { weights: '400 650', proximaFile: 'ProximaNova-Regular.otf' },
  { weights: '700 900', proximaFile: 'ProximaNova-Bold.otf' },
];

// The free substitute, one variable file per script range (copied from the package by the build).
const figtreeFiles = [
  {
    file: 'figtree-latin-ext-wght-normal.woff2',
    range:
      'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
  },
  {
    file: 'figtree-latin-wght-normal.woff2',
    range:
      'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
  },
];

export function fontFaces(hasFile) {
  const faces = [];
  for (const { weights, proximaFile } of weightRanges) {
    if (!hasFile(proximaFile)) continue;
    faces.push(
      `@font-face{font-family:"Proxima Nova";font-style:normal;font-weight:${weights};font-display:swap;` +
        `src:url("/assets/fonts/${proximaFile}") format("opentype")}`,
    );
  }
  for (const { weights } of weightRanges) {
    for (const { file, range } of figtreeFiles) {
      faces.push(
        `@font-face{font-family:"Figtree";font-style:normal;font-weight:${weights};font-display:swap;` +
          `src:url("/assets/fonts/${file}") format("woff2");unicode-range:${range}}`,
      );
    }
  }
  return faces.join('\n') + '\n';
}

function minify(css) {
  return css
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\s*\n\s*/g, '')
    .replace(/\s*([{};:,])\s*/g, '$1')
    .replace(/;}/g, '}');
}

function writeIfChanged(path, text) {
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return;
  writeFileSync(path, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  mkdirSync(generated, { recursive: true });
  const faces = fontFaces((file) => existsSync(join(fontsDir, file)));
  writeIfChanged(join(generated, 'font-faces.css'), faces);
  const base = readFileSync(join(root, 'src', 'styles', 'base.css'), 'utf8');
  const template = readFileSync(join(root, 'src', 'index.template.html'), 'utf8');
  const inline = faces + minify(base);
  writeIfChanged(join(generated, 'index.html'), template.replace('/*INLINE_STYLE*/', inline.trimEnd()));
}
