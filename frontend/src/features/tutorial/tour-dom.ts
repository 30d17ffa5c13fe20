// What the tour reads from the page: where a step's target is, whether an event came from
// inside it, and the window's size and motion preference.
import type { Rect } from './placement';

export function prefersReducedMotion(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export function viewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}

export function findTarget(selector: string): Element | null {
  try {
    return document.querySelector(selector);
  } catch {
    return null;
  }
}

export function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

export function insideTarget(selector: string, node: EventTarget | null): boolean {
  if (!(node instanceof Node)) return false;
  try {
    return Array.from(document.querySelectorAll(selector)).some((el) => el.contains(node));
  } catch {
    return false;
  }
}

export function isTextEntry(node: EventTarget | null): boolean {
  if (!(node instanceof HTMLElement)) return false;
  if (node.isContentEditable) return true;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

export const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (a !== null && b !== null && a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height);
