// Where the keys of a grid whose rows are its items take the focus: ArrowUp and ArrowDown a row,
// PageUp and PageDown (and the arrows with Alt) by what is in view, Home and End (with Ctrl or
// without) to the list's ends.
import { pageMove, type RowHeights } from './row-window';

export interface GridMove {
  index: number;
  /** Where the view goes with it, when the key says (a page key); null to show the item. */
  scrollTop: number | null;
}

// Inside these, the grid's keys have work of their own (a caret, a list, a value to step).
const keepsKeys =
  'textarea, select, [contenteditable]:not([contenteditable="false"]), [role="listbox"], [role="menu"], ' +
  '[role="radiogroup"], [role="slider"], [role="spinbutton"], [role="tablist"]';
// A one-line field's caret takes the arrows, Home and End; the page keys it has no use for, and
// left to the browser they would scroll the list from under it.
const keepsCaretKeys = 'input';
// A select's list in a row (components/select.tsx) is entered as the grid pattern's widgets are:
// Enter (or Space) opens it and Escape closes it. Closed, the keys go from row to row, so a person
// running down the list never changes a value on the way; open, they are the list's.
const keepsKeysOpen = '[role="combobox"]';

/** Whether `element`, a row's control holding the focus, takes `key` itself rather than the grid. */
export function controlTakesKey(element: Element, key: string): boolean {
  if (element.closest(keepsKeys)) return true;
  if (element.closest(keepsCaretKeys)) return key !== 'PageUp' && key !== 'PageDown';
  const combobox = element.closest(keepsKeysOpen);
  return combobox !== null && combobox.getAttribute('aria-expanded') !== 'false';
}

export interface GridKey {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * The item the key takes the focus to from item `from`, with the view at `scrollTop` showing
 * `visibleHeight`; null for a key the grid leaves alone. The index may lie outside the list.
 */
export function gridMove(e: GridKey, from: number, rows: RowHeights, scrollTop: number, visibleHeight: number): GridMove | null {
  if (e.metaKey || e.shiftKey) return null;
  if (e.ctrlKey && e.key !== 'Home' && e.key !== 'End') return null;
  if (e.altKey) {
    // With Alt the browser scrolls a page for an arrow: the focus goes with it, as with a page key.
    if (e.ctrlKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return null;
    const page = e.key === 'ArrowUp' ? 'PageUp' : 'PageDown';
    return gridMove({ ...e, altKey: false, key: page }, from, rows, scrollTop, visibleHeight);
  }
  switch (e.key) {
    case 'ArrowUp':
      return { index: from - 1, scrollTop: null };
    case 'ArrowDown':
      return { index: from + 1, scrollTop: null };
    case 'Home':
      return { index: 0, scrollTop: null };
    case 'End':
      return { index: rows.count - 1, scrollTop: null };
    case 'PageUp':
    case 'PageDown': {
      // The browser's own animated scroll would stop where an end was before the rows on the way
      // were measured: the table scrolls itself, and the focus settles on the row once it is drawn.
      const move = pageMove(rows, from, scrollTop, visibleHeight, e.key === 'PageUp' ? 'up' : 'down');
      return { index: move.index, scrollTop: move.scrollTop };
    }
    default:
      return null;
  }
}

/** A key press as the grid takes it: a held key's repeats come with `repeat`, each stamped when pressed. */
export interface KeyPress {
  key: string;
  repeat: boolean;
  /** When the key was pressed (or repeated), on the clock of performance.now(). */
  timeStamp: number;
}

/**
 * A held key's repeats, to tell one the window took late. Moves are drawn once a frame, so repeats
 * that come faster than the window draws add up into one drawing; but a window that draws slower
 * than the key repeats (a page of new rows on a loaded machine) falls behind: the repeats wait in
 * its queue, and each one it takes moves the list again after the key was let go. A repeat that
 * waited longer than the gap to the one before it (and longer than a frame) was taken when the
 * next was already due: it is dropped, and the next moves on from what the person sees. A held key
 * moves once a repeat while the window keeps up, about once a frame when it cannot, and stops
 * where it is let go.
 *
 * A wait is counted from the promptest press of the hold (the first, most often): a browser may
 * stamp its events on a clock of its own, some constant way off the page's.
 */
export class KeyRepeats {
  // A press taken within a frame of being made is on time, however close behind the last it came.
  private static readonly onTimeMs = 1000 / 60;

  private key = '';
  private pressedAt = 0;
  private promptest = 0;

  /** Whether `press`, taken at `now`, came after the key's next repeat was due. */
  late(press: KeyPress, now: number): boolean {
    const waited = now - press.timeStamp;
    const held = press.repeat && press.key === this.key;
    const gap = press.timeStamp - this.pressedAt;
    this.key = press.key;
    this.pressedAt = press.timeStamp;
    this.promptest = held ? Math.min(this.promptest, waited) : waited;
    return held && gap > 0 && waited - this.promptest > Math.max(gap, KeyRepeats.onTimeMs);
  }
}
