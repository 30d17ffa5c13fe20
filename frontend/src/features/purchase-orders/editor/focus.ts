// Screens move the focus by accessible name, the contract they share with the shell and
// the tutorial, and keep the focused element clear of the sticky header and action bar.

const CANDIDATES = 'button, input, textarea, select, a[href], [role], [aria-label], [tabindex]';

const bare = (text: string) => text.replace(/"/g, '').trim();

function accessibleName(el: HTMLElement): string {
  const label = el.getAttribute('aria-label');
  if (label !== null) return label;
  const labelledBy = el.getAttribute('aria-labelledby');
  if (labelledBy) {
    const text = labelledBy
      .split(/\s+/)
      .map((id) => document.getElementById(id)?.textContent ?? '')
      .join(' ');
    if (text.trim() !== '') return text;
  }
  const labels = (el as HTMLInputElement).labels;
  if (labels && labels.length > 0) return labels[0].textContent ?? '';
  if (el.matches('button, a[href]')) return el.textContent ?? '';
  return '';
}

/** The first element whose accessible name is the given one, or starts with it when `prefix` is set. */
export function findByName(name: string, prefix = false, root: ParentNode = document): HTMLElement | null {
  const want = bare(name);
  for (const el of Array.from(root.querySelectorAll<HTMLElement>(CANDIDATES))) {
    const have = bare(accessibleName(el));
    if (prefix ? have.startsWith(want) : have === want) return el;
  }
  return null;
}

/** Scrolls the element into the band between the shell's header and the bottom bar, then focuses it. */
export function focusIntoView(el: HTMLElement): void {
  const rect = el.getBoundingClientRect();
  // An element that is not laid out (hidden, or a test page) has nowhere to scroll to.
  if (rect.width > 0 || rect.height > 0) {
    const shell = document.querySelector<HTMLElement>('[data-app-shell]');
    const headerHeight = shell ? parseFloat(getComputedStyle(shell).getPropertyValue('--shell-header-h')) || 0 : 0;
    const bar = shell?.querySelector<HTMLElement>('.sticky.bottom-0') ?? null;
    const barHeight = bar ? bar.getBoundingClientRect().height : 0;
    const top = headerHeight + 8;
    const bottom = window.innerHeight - barHeight - 8;
    if (bottom <= top) {
      window.scrollBy?.({ top: rect.top + rect.height / 2 - window.innerHeight / 2 });
    } else if (rect.top < top || rect.bottom > bottom) {
      const height = Math.min(rect.height, bottom - top);
      window.scrollBy?.({ top: rect.top + height / 2 - (top + bottom) / 2 });
    }
  }
  el.focus({ preventScroll: true });
}

export function focusByName(name: string, prefix = false): boolean {
  const el = findByName(name, prefix);
  if (!el) return false;
  focusIntoView(el);
  return true;
}

export function focusFirst(selector: string): boolean {
  const el = document.querySelector<HTMLElement>(selector);
  if (!el) return false;
  focusIntoView(el);
  return true;
}
