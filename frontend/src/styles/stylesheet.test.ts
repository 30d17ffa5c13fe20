import { describe, expect, it } from 'vitest';
import css from './index.css?raw';

// Utility classes are written by hand, so a class name used in markup without a
// rule in the stylesheet would silently render unstyled. This walks every string
// literal of the page's markup and checks each utility-looking token.
const sources = import.meta.glob(['../components/**/*.{ts,tsx}', '../app/**/*.{ts,tsx}', '../features/**/*.{ts,tsx}', '!../**/*.test.*'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// Prefixes that only ever appear with a value, and names that stand alone too.
const withValue = [
  'bg', 'text', 'ring', 'shadow', 'rounded', 'font', 'tracking', 'leading', 'p[xytblr]?', 'm[xytblr]?', 'gap',
  'w', 'h', 'min-[wh]', 'max-[wh]', 'inset', 'top', 'bottom', 'left', 'right', 'z', 'col-span', 'grid-cols',
  'items', 'justify', 'shrink', 'grow', 'overflow', 'break', 'opacity', 'pointer-events', 'cursor', 'rotate',
  'scale', 'duration', 'ease', 'animate',
];
const standalone = [
  'border', 'flex', 'inline-flex', 'grid', 'truncate', 'uppercase', 'underline', 'transition', 'outline', 'tnum',
  'hairline', 'scroll-thin', 'fixed', 'absolute', 'relative', 'sticky', 'block', 'inline', 'hidden',
];
const UTILITY = new RegExp(`^-?(?:(?:${withValue.join('|')})-|(?:${standalone.join('|')})(?:-|$))`);

const escapeClass = (name: string) => name.replace(/[^a-zA-Z0-9_-]/g, (c) => '\\' + c);

function classTokens(source: string): Set<string> {
  const out = new Set<string>();
  for (const m of source.matchAll(/'([^'\n]*)'|"([^"\n]*)"|`([^`]*)`/g)) {
    for (const token of (m[1] ?? m[2] ?? m[3]).split(/\s+/)) {
      const base = token.split(':').pop() ?? '';
      if (token !== '' && /^[a-z0-9:[\]().,/%-]+$/.test(token) && UTILITY.test(base)) out.add(token);
    }
  }
  return out;
}

// Whether a selector for the class appears, not merely a longer class starting with it.
function definesClass(name: string): boolean {
  const selector = '.' + escapeClass(name);
  for (let at = css.indexOf(selector); at >= 0; at = css.indexOf(selector, at + 1)) {
    if (!/[\w-]/.test(css.charAt(at + selector.length))) return true;
  }
  return false;
}

describe('stylesheet', () => {
  const used = new Set(Object.values(sources).flatMap((s) => [...classTokens(s)]));

  it('finds the markup it checks', () => {
    expect(used.has('bg-accent-700')).toBe(true);
    expect(used.has('focus-visible:ring-accent-500/50')).toBe(true);
  });

  it('defines every utility class the markup uses', () => {
    const missing = [...used].filter((name) => !definesClass(name));
    expect(missing).toEqual([]);
  });
});

// Shadows and rings are composed from custom properties, which inherit: each element
// must start from none, or a focused control would add its container's shadow to its ring.
describe('shadow composition', () => {
  it.each([
    ['a card', 'shadow-card'],
    ['a dialog panel or toast', 'shadow-pop'],
  ])('a control inside %s does not take over its shadow', (_name, shadowClass) => {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.append(style);
    const container = document.createElement('div');
    container.className = `rounded-xl bg-white ${shadowClass}`;
    const control = document.createElement('button');
    control.className = 'focus-visible:ring-2 focus-visible:ring-accent-500/50';
    container.append(control);
    document.body.append(container);
    try {
      const part = (el: Element, name: string) => getComputedStyle(el).getPropertyValue(name);
      expect(part(container, '--shadow')).not.toBe(part(document.body, '--shadow'));
      expect(part(control, '--shadow')).toBe(part(document.body, '--shadow'));
      expect(part(control, '--ring-shadow')).toBe(part(document.body, '--ring-shadow'));
    } finally {
      container.remove();
      style.remove();
    }
  });
});
