import { describe, expect, it } from 'vitest';
import { gridMove } from './grid-keys';
import { RowHeights } from './row-window';

describe('gridMove', () => {
  // Twenty rows of 50 px, a view of five rows at the top.
  const rows = new RowHeights(20, 50);
  const plain = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
  const cases: { key: string; mods?: Partial<typeof plain>; to: number | null }[] = [
    { key: 'ArrowDown', to: 8 },
    { key: 'ArrowUp', to: 6 },
    { key: 'Home', to: 0 },
    { key: 'End', to: 19 },
    { key: 'Home', mods: { ctrlKey: true }, to: 0 },
    { key: 'End', mods: { ctrlKey: true }, to: 19 },
    // Selection, menus and the browser's own shortcuts are not the grid's.
    { key: 'ArrowDown', mods: { shiftKey: true }, to: null },
    { key: 'ArrowDown', mods: { altKey: true }, to: null },
    { key: 'ArrowDown', mods: { ctrlKey: true }, to: null },
    { key: 'End', mods: { metaKey: true }, to: null },
    { key: 'Enter', to: null },
  ];
  it.each(cases)('$key $mods from row 7 goes to $to', ({ key, mods, to }) => {
    const move = gridMove({ key, ...plain, ...mods }, 7, rows, 0, 250);
    expect(move?.index ?? null).toBe(to);
    if (move) expect(move.scrollTop).toBeNull();
  });
});
