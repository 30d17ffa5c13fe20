import { describe, expect, it } from 'vitest';

// The page's import rules, read from the sources themselves: the UI kit and the helpers know no
// feature, a feature reaches another only through that feature's index.ts and only where the list
// below says it may, and the features never import each other round in a circle.

// Which features a feature may import, and nothing else; app/ composes them all.
const allowedFeatureImports: Record<string, string[]> = {
  account: [],
  admin: [],
  archive: ['deletion'],
  deletion: [],
  home: [],
  'purchase-orders': ['deletion', 'quotation'],
  quotation: ['archive'],
  settings: ['quotation', 'tutorial'],
  tutorial: ['purchase-orders', 'quotation'],
  update: [],
};

const sources = import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.d.ts'], { query: '?raw', import: 'default', eager: true }) as Record<
  string,
  string
>;

interface ImportLine {
  file: string;
  target: string;
  specifier: string;
}

const importPattern = /(?:\bfrom\s+|\bimport\s*\(\s*|^\s*import\s+|\bvi\.mock\(\s*)['"](\.{1,2}\/[^'"]*)['"]/gm;

function resolve(file: string, specifier: string): string {
  const parts = file.split('/').slice(0, -1);
  for (const piece of specifier.split('/')) {
    if (piece === '..') parts.pop();
    else if (piece !== '.') parts.push(piece);
  }
  return parts.join('/');
}

const specifiersIn = (text: string) => [...text.matchAll(importPattern)].map((match) => match[1]);

function importLines(): ImportLine[] {
  const lines: ImportLine[] = [];
  for (const [path, text] of Object.entries(sources)) {
    const file = path.replace(/^\.\//, '');
    for (const specifier of specifiersIn(text)) lines.push({ file, target: resolve(file, specifier), specifier });
  }
  return lines;
}

/** The top folder of a path, with the feature's name for anything under features/. */
function areaOf(path: string): string {
  const [top, second] = path.split('/');
  return top === 'features' && second !== undefined ? `features/${second}` : top;
}

const featureOf = (path: string) => (areaOf(path).startsWith('features/') ? areaOf(path).slice('features/'.length) : null);
const shown = (line: ImportLine) => `${line.file} imports '${line.specifier}'`;

describe('page architecture', () => {
  const lines = importLines();

  it('reads the sources it checks', () => {
    expect(Object.keys(sources).some((p) => p.startsWith('./features/'))).toBe(true);
    expect(lines.some((l) => areaOf(l.target) === 'components')).toBe(true);
  });

  it.each(['components', 'lib', 'testing'])('%s/ imports no feature and nothing of app/', (area) => {
    const wrong = lines.filter((l) => areaOf(l.file) === area && (featureOf(l.target) !== null || areaOf(l.target) === 'app'));
    expect(wrong.map(shown)).toEqual([]);
  });

  it('a feature never imports app/', () => {
    const wrong = lines.filter((l) => featureOf(l.file) !== null && areaOf(l.target) === 'app');
    expect(wrong.map(shown)).toEqual([]);
  });

  it('a feature reaches another only through its index.ts', () => {
    const wrong = lines.filter((l) => {
      const from = featureOf(l.file);
      const to = featureOf(l.target);
      if (from === null || to === null || from === to) return false;
      return l.target !== `features/${to}` && l.target !== `features/${to}/index`;
    });
    expect(wrong.map(shown)).toEqual([]);
  });

  it('a feature imports only the features its allow-list names', () => {
    const features = new Set(Object.keys(sources).map((p) => featureOf(p.replace(/^\.\//, ''))).filter((f) => f !== null));
    expect([...features].filter((f) => !(f in allowedFeatureImports))).toEqual([]);
    const wrong = lines.filter((l) => {
      const from = featureOf(l.file);
      const to = featureOf(l.target);
      return from !== null && to !== null && from !== to && !allowedFeatureImports[from]?.includes(to);
    });
    expect(wrong.map(shown)).toEqual([]);
  });

  it('the allowed imports between features form no cycle', () => {
    const cycles: string[] = [];
    const visit = (feature: string, path: string[]) => {
      for (const next of allowedFeatureImports[feature] ?? []) {
        if (path.includes(next)) cycles.push([...path.slice(path.indexOf(next)), next].join(' -> '));
        else visit(next, [...path, next]);
      }
    };
    for (const feature of Object.keys(allowedFeatureImports)) visit(feature, [feature]);
    expect(cycles).toEqual([]);
  });
});

describe('import reading', () => {
  it.each([
    ["import { a } from '../x';", ['../x']],
    ["import type { A } from './y';", ['./y']],
    ["import {\n  a,\n  b,\n} from '../../features/z';", ['../../features/z']],
    ["export * from './w';\nexport { q } from \"../v\";", ['./w', '../v']],
    ["import './side.css';", ['./side.css']],
    ["const m = await import('../lazy');", ['../lazy']],
    ["vi.mock('../../bindings/quotation', () => ({}));", ['../../bindings/quotation']],
    ["import { render } from '@testing-library/react';", []],
    ["// a comment saying import from nowhere", []],
  ])('finds the relative imports in %j', (text, want) => {
    expect(specifiersIn(text)).toEqual(want);
  });

  it.each([
    ['features/a/b.ts', '../c', 'features/c'],
    ['features/a/b.ts', '../../lib/money', 'lib/money'],
    ['features/a/b.ts', './d/e', 'features/a/d/e'],
  ])('%s + %s resolves to %s', (file, specifier, want) => {
    expect(resolve(file, specifier)).toBe(want);
  });
});
