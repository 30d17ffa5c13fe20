import { describe, expect, it } from 'vitest';
import { controlTakesKey, gridMove, KeyRepeats } from './grid-keys';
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
    { key: 'End', mods: { altKey: true }, to: null },
    { key: 'ArrowDown', mods: { ctrlKey: true }, to: null },
    { key: 'End', mods: { metaKey: true }, to: null },
    { key: 'Enter', to: null },
  ];
  it.each(cases)('$key $mods from row 7 goes to $to', ({ key, mods, to }) => {
    const move = gridMove({ key, ...plain, ...mods }, 7, rows, 0, 250);
    expect(move?.index ?? null).toBe(to);
    if (move) expect(move.scrollTop).toBeNull();
  });

  // Row 7 comes into view at its bottom (rows 3 to 7) before a page counts from it.
  it.each([
    { key: 'PageDown', to: 11, scrollTop: 350 },
    { key: 'PageUp', to: 3, scrollTop: 150 },
    // An arrow with Alt scrolls a page in the browser: it is the page key.
    { key: 'ArrowDown', mods: { altKey: true }, to: 11, scrollTop: 350 },
    { key: 'ArrowUp', mods: { altKey: true }, to: 3, scrollTop: 150 },
  ])('$key $mods from row 7 goes a page, to $to', ({ key, mods, to, scrollTop }) => {
    expect(gridMove({ key, ...plain, ...mods }, 7, rows, 0, 250)).toEqual({ index: to, scrollTop });
  });
});

describe('controlTakesKey', () => {
  document.body.innerHTML = `
    <button id="button">Invite code</button>
    <button id="closed" role="combobox" aria-expanded="false">Staff</button>
    <button id="open" role="combobox" aria-expanded="true">Staff</button>
    <input id="field" />
    <textarea id="notes"></textarea>`;
  const at = (id: string) => document.getElementById(id)!;
  // Which of the grid's keys each control keeps for itself.
  const cases: { id: string; keeps: string[] }[] = [
    { id: 'button', keeps: [] },
    // A select in a row is entered with Enter: closed, its row's keys are the grid's.
    { id: 'closed', keeps: [] },
    { id: 'open', keeps: ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End'] },
    // A one-line field's caret has no use for the page keys.
    { id: 'field', keeps: ['ArrowDown', 'ArrowUp', 'Home', 'End'] },
    { id: 'notes', keeps: ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End'] },
  ];
  it.each(cases)('$id keeps $keys', ({ id, keeps }) => {
    const keys = ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End'];
    expect(keys.filter((key) => controlTakesKey(at(id), key))).toEqual(keeps);
  });
});

describe('KeyRepeats', () => {
  // A key held down repeats every 33 ms after its first press (at 0, taken at once); each repeat
  // is taken at `takenAt`, on a clock `offset` off the one the presses are stamped on.
  const hold = (key: string, takenAt: number[], { pressedAt = (i: number) => 500 + 33 * i, offset = 0 } = {}) => {
    const repeats = new KeyRepeats();
    repeats.late({ key, repeat: false, timeStamp: 0 }, 1 + offset);
    return takenAt.map((now, i) => repeats.late({ key, repeat: true, timeStamp: pressedAt(i) }, now + offset));
  };

  it('takes the repeats of a window that keeps up, and those that come in a burst without waiting', () => {
    expect(hold('PageDown', [505, 540, 570, 600])).toEqual([false, false, false, false]);
    expect(hold('ArrowDown', [501, 502, 504, 506], { pressedAt: (i) => 500 + 0.5 * i })).toEqual([false, false, false, false]);
  });

  // A drawing from 510 to 700 holds up the repeats pressed at 533 to 665; 698 comes as it ends.
  const slowDrawing = [510, 700, 700, 700, 700, 700, 701];
  const dropped = [false, true, true, true, true, true, false];

  it('drops the repeats that waited past the next one behind a slow drawing, and takes the next on time', () => {
    expect(hold('PageDown', slowDrawing)).toEqual(dropped);
  });

  it('tells the same on a clock of its own, a constant way off the page\'s', () => {
    for (const offset of [-5000, 1.7e12]) expect(hold('PageDown', slowDrawing, { offset })).toEqual(dropped);
  });

  it('never drops a first press or another key\'s', () => {
    const repeats = new KeyRepeats();
    expect(repeats.late({ key: 'ArrowDown', repeat: false, timeStamp: 0 }, 5000)).toBe(false);
    expect(repeats.late({ key: 'PageDown', repeat: true, timeStamp: 10 }, 5000)).toBe(false);
  });
});
