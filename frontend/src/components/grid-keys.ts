// Where the keys of a grid whose rows are its items take the focus: ArrowUp and ArrowDown a row,
// PageUp and PageDown by what is in view, Home and End (with Ctrl or without) to the list's ends.
import { pageMove, type RowHeights } from './row-window';

export interface GridMove {
  index: number;
  /** Where the view goes with it, when the key says (a page key); null to show the item. */
  scrollTop: number | null;
}

// Inside these, the arrows, Home and End have work of their own (a caret, a list to open).
export const ownsArrows =
  'input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="combobox"], [role="listbox"], ' +
  '[role="menu"], [role="radiogroup"], [role="slider"], [role="spinbutton"], [role="tablist"]';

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
  if (e.altKey || e.metaKey || e.shiftKey) return null;
  if (e.ctrlKey && e.key !== 'Home' && e.key !== 'End') return null;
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
