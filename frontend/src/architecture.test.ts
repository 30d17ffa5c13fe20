import { describe, expect, it } from 'vitest';

// The page's import rules, read from the sources themselves: the UI kit and the helpers know no
// feature, a feature reaches another only through that feature's index.ts and only where the list
// below says it may, an index.ts sends out only what is used outside its feature, the features never
// import each other round in a circle, and neither do any two files, not even for a type.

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

/** Files that import each other round in a circle, type imports included, one list per circle. */
function importCycles(lines: readonly ImportLine[]): string[][] {
  const modules = new Set(Object.keys(sources).map((path) => path.replace(/^\.\//, '').replace(/\.tsx?$/, '')));
  const moduleOf = (target: string) => (modules.has(target) ? target : modules.has(`${target}/index`) ? `${target}/index` : null);
  const edges = new Map<string, Set<string>>();
  for (const line of lines) {
    const to = moduleOf(line.target);
    if (to === null) continue;
    const from = line.file.replace(/\.tsx?$/, '');
    if (!edges.has(from)) edges.set(from, new Set());
    edges.get(from)!.add(to);
  }
  // Tarjan's strongly connected components: every component of more than one file is a circle.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  const visit = (v: string) => {
    index.set(v, index.size);
    low.set(v, index.get(v)!);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const component: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      component.push(w);
    } while (w !== v);
    if (component.length > 1 || edges.get(v)?.has(v)) cycles.push(component.sort());
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return cycles;
}

// The names a list of `{ a, type B, c as d }` brings in or sends out, by the name the other side sees.
const namesIn = (list: string, side: 'local' | 'outside') =>
  list
    .split(',')
    .map((part) => part.trim().replace(/^type\s+/, ''))
    .filter((part) => part !== '')
    .map((part) => {
      const [name, alias] = part.split(/\s+as\s+/);
      return (side === 'outside' ? (alias ?? name) : name).trim();
    });

/** What a feature's index.ts sends out, and whether it sends out a whole module unseen (`export *`). */
function indexExports(text: string): { names: string[]; wholeModules: boolean } {
  const names = [...text.matchAll(/^export\s+(?:type\s+)?\{([^}]*)\}/gm)].flatMap((m) => namesIn(m[1], 'outside'));
  names.push(...[...text.matchAll(/^export\s+(?:function|const|class|interface|type|enum)\s+([A-Za-z_$][\w$]*)/gm)].map((m) => m[1]));
  return { names, wholeModules: /^export\s+\*/m.test(text) };
}

/** Names that files outside the feature import from its index. */
function namesUsedFrom(feature: string): Set<string> {
  const used = new Set<string>();
  for (const [path, text] of Object.entries(sources)) {
    const file = path.replace(/^\.\//, '');
    if (featureOf(file) === feature) continue;
    for (const m of text.matchAll(/\bimport\s+(?:type\s+)?\{([^}]*)\}\s+from\s+['"](\.{1,2}\/[^'"]*)['"]/g)) {
      const target = resolve(file, m[2]);
      if (target === `features/${feature}` || target === `features/${feature}/index`) for (const name of namesIn(m[1], 'local')) used.add(name);
    }
  }
  return used;
}

describe('feature entry points', () => {
  const indexes = Object.entries(sources)
    .map(([path, text]) => ({ feature: /^\.\/features\/([^/]+)\/index\.ts$/.exec(path)?.[1], text }))
    .filter((entry): entry is { feature: string; text: string } => entry.feature !== undefined);

  it('reads every feature index', () => {
    expect(indexes.map((i) => i.feature)).toContain('purchase-orders');
  });

  it.each(indexes.map((i) => [i.feature, i.text]))("%s/index.ts sends out only what the page root and other features use", (feature, text) => {
    const { names, wholeModules } = indexExports(text);
    expect(wholeModules, 'an `export *` sends out names nobody chose').toBe(false);
    const used = namesUsedFrom(feature);
    expect(names.filter((name) => !used.has(name))).toEqual([]);
  });

  it('reads names sent out and brought in', () => {
    expect(indexExports("export { A, type B, c as d } from './x';\nexport type { E } from './y';\nexport const f = 1;")).toEqual({
      names: ['A', 'B', 'd', 'E', 'f'],
      wholeModules: false,
    });
    expect(indexExports("export * from './x';").wholeModules).toBe(true);
    expect(namesIn('a, type B, c as d', 'local')).toEqual(['a', 'B', 'c']);
  });
});

describe('import cycles', () => {
  it('no files import each other round in a circle, not even for a type', () => {
    expect(importCycles(importLines())).toEqual([]);
  });

  it('finds a circle closed by a type import', () => {
    const line = (file: string, target: string): ImportLine => ({ file, target, specifier: '' });
    const lines = [
      line('features/tutorial/features-tutorial.tsx', 'features/tutorial/tour-card'),
      line('features/tutorial/tour-card.tsx', 'features/tutorial/use-features-tutorial'),
      line('features/tutorial/use-features-tutorial.ts', 'features/tutorial/features-tutorial'),
      line('features/tutorial/use-features-tutorial.ts', 'features/tutorial/steps'),
    ];
    expect(importCycles(lines)).toEqual([
      ['features/tutorial/features-tutorial', 'features/tutorial/tour-card', 'features/tutorial/use-features-tutorial'],
    ]);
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
