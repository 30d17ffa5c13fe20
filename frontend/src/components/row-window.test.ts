import { describe, expect, it } from 'vitest';
import { KeyedRows, RowHeights, anchorAt, firstWholeRow, lastWholeRow, pageMove, revealScrollTop, scrollTopOf, successorIndex, windowRange } from './row-window';

// Rows of 50 px (the last one measured so, which fixes the estimate) unless a case measures some
// of them otherwise.
function rowsOf(count: number, measured: Record<number, number> = {}) {
  const rows = new RowHeights(count, 50);
  if (count > 0) rows.measure(count - 1, 50);
  for (const [i, h] of Object.entries(measured)) rows.measure(Number(i), h);
  return rows;
}

describe('windowRange', () => {
  const cases: { name: string; count: number; measured?: Record<number, number>; top: number; view: number; overscan: number; want: [number, number] }[] = [
    { name: 'no rows', count: 0, top: 0, view: 500, overscan: 5, want: [0, 0] },
    { name: 'fewer rows than the view', count: 3, top: 0, view: 500, overscan: 5, want: [0, 3] },
    { name: 'first window, overscan below only', count: 100_000, top: 0, view: 500, overscan: 5, want: [0, 15] },
    { name: 'middle, overscan on both sides', count: 100_000, top: 50 * 1000, view: 500, overscan: 5, want: [995, 1015] },
    { name: 'a row cut by the top edge is drawn', count: 100_000, top: 50 * 1000 + 49, view: 500, overscan: 0, want: [1000, 1011] },
    { name: 'a row that only touches the bottom edge is not', count: 100_000, top: 0, view: 500, overscan: 0, want: [0, 10] },
    { name: 'last window ends at the last row', count: 100_000, top: 50 * 100_000 - 500, view: 500, overscan: 5, want: [99_985, 100_000] },
    { name: 'scrolled past the end (a list that just shrank)', count: 10, top: 10_000, view: 500, overscan: 2, want: [7, 10] },
    { name: 'a negative scroll (elastic overscroll) is the top', count: 100, top: -80, view: 100, overscan: 0, want: [0, 2] },
    { name: 'taller measured rows above move the window', count: 1000, measured: { 0: 550, 1: 550 }, top: 1100, view: 100, overscan: 0, want: [2, 4] },
    { name: 'no view size yet draws at least the first row', count: 100, top: 0, view: 0, overscan: 0, want: [0, 1] },
  ];
  it.each(cases)('$name', ({ count, measured, top, view, overscan, want }) => {
    const { start, end } = windowRange(rowsOf(count, measured), top, view, overscan);
    expect([start, end]).toEqual(want);
  });
});

describe('revealScrollTop', () => {
  const cases: { name: string; index: number; top: number; lead?: number; want: number }[] = [
    { name: 'a row in view stays put', index: 3, top: 0, want: 0 },
    { name: 'a row in view stays put whatever the lead', index: 3, top: 0, lead: 150, want: 0 },
    { name: 'a lead takes a row below the view that far past the edge', index: 10, top: 0, lead: 150, want: 200 },
    { name: 'and a row above the view', index: 10, top: 2000, lead: 150, want: 350 },
    { name: 'no further than the row stays whole in view', index: 10, top: 0, lead: 10_000, want: 500 },
    { name: 'nor past the list\'s start', index: 1, top: 2000, lead: 150, want: 0 },
    { name: 'a row above the view comes to its top', index: 10, top: 2000, want: 500 },
    { name: 'a row below the view comes to its bottom', index: 30, top: 0, want: 31 * 50 - 500 },
    { name: 'the row just below a full view moves by one row', index: 10, top: 0, want: 50 },
    { name: 'the last row of 100,000', index: 99_999, top: 0, want: 100_000 * 50 - 500 },
    { name: 'the first row from the end', index: 0, top: 100_000 * 50 - 500, want: 0 },
    { name: 'a row past the end changes nothing', index: 100_000, top: 700, want: 700 },
  ];
  it.each(cases)('$name', ({ index, top, lead, want }) => {
    expect(revealScrollTop(rowsOf(100_000), index, top, 500, lead)).toBe(want);
  });

  it('brings the revealed row into the drawn window', () => {
    const rows = rowsOf(100_000);
    for (const [index, from] of [[99_999, 0], [0, 4_000_000], [52_345, 10]]) {
      const top = revealScrollTop(rows, index, from, 500);
      const { start, end } = windowRange(rows, top, 500, 0);
      expect(index >= start && index < end).toBe(true);
    }
  });
});

describe('RowHeights', () => {
  it('sums offsets through measured rows and finds the row under an offset', () => {
    const rows = rowsOf(10, { 2: 80, 7: 20 });
    expect([0, 1, 2, 3, 7, 8, 10].map((i) => rows.offsetOf(i))).toEqual([0, 50, 100, 180, 380, 400, 500]);
    expect(rows.total()).toBe(500);
    const at = [0, 99, 100, 179, 180, 379, 380, 399, 400, 499, 10_000];
    expect(at.map((y) => rows.indexAt(y))).toEqual([0, 1, 2, 2, 3, 6, 7, 7, 8, 9, 9]);
  });

  it('takes the first measured height as the estimate of the rows not yet drawn', () => {
    const rows = new RowHeights(1000, 40);
    expect(rows.measure(5, 64)).toBe(24);
    expect(rows.total()).toBe(64 * 1000);
    // Later rows keep their own measure; the estimate stays the first one.
    expect(rows.measure(6, 90)).toBe(26);
    expect(rows.total()).toBe(64 * 999 + 90);
    expect(rows.typical).toBe(64);
  });

  it('ignores heights of rows that are not in the list or not laid out', () => {
    const rows = rowsOf(3);
    expect([rows.measure(-1, 80), rows.measure(3, 80), rows.measure(1, 0)]).toEqual([0, 0, 0]);
    expect(rows.total()).toBe(150);
  });

  it('an empty list has no rows and no height', () => {
    const rows = rowsOf(0);
    expect([rows.total(), rows.indexAt(100), rows.offsetOf(5)]).toEqual([0, 0, 0]);
  });
});

describe('RowHeights of a list that changed', () => {
  it('starts measured rows at their height and keeps an estimate that was itself measured', () => {
    const rows = new RowHeights(5, 66, { known: (i) => (i === 2 ? 100 : undefined), settled: true });
    expect(rows.total()).toBe(4 * 66 + 100);
    // The first row measured now is one row among others, not the estimate of those not drawn.
    expect(rows.measure(0, 40)).toBe(-26);
    expect([rows.typical, rows.total()]).toEqual([66, 40 + 3 * 66 + 100]);
  });

  it('still takes its first measure as the estimate when nothing was measured before', () => {
    const rows = new RowHeights(4, 66, { known: () => undefined });
    rows.measure(3, 40);
    expect([rows.typical, rows.total()]).toEqual([40, 160]);
  });
});

describe('firstWholeRow', () => {
  const cases: { name: string; top: number; view: number; want: number }[] = [
    { name: 'the top row when the view starts on its edge', top: 500, view: 200, want: 10 },
    { name: 'the next row when the top one is cut', top: 510, view: 200, want: 11 },
    { name: 'none when no row starts inside the view', top: 510, view: 30, want: -1 },
    { name: 'the last row at the end of the list', top: 4950, view: 200, want: 99 },
  ];
  it.each(cases)('$name', ({ top, view, want }) => {
    expect(firstWholeRow(rowsOf(100), top, view)).toBe(want);
  });
});

describe('lastWholeRow', () => {
  const cases: { name: string; top: number; view: number; want: number }[] = [
    { name: 'the bottom row when the view ends on its edge', top: 500, view: 200, want: 13 },
    { name: 'the one above when the bottom one is cut', top: 510, view: 200, want: 13 },
    { name: 'none when no row ends inside the view', top: 510, view: 30, want: -1 },
    { name: 'the last row at the end of the list', top: 4800, view: 200, want: 99 },
  ];
  it.each(cases)('$name', ({ top, view, want }) => {
    expect(lastWholeRow(rowsOf(100), top, view)).toBe(want);
  });
});

// Four rows of 50 px in view (200 px); rows 10 to 13 in view at 500.
describe('pageMove', () => {
  const cases: { name: string; from: number; top: number; direction: 'up' | 'down'; measured?: Record<number, number>; want: [number, number] }[] = [
    { name: 'down to the last row in view', from: 10, top: 500, direction: 'down', want: [13, 500] },
    { name: 'down from the last row in view: a view further, it at the top', from: 13, top: 500, direction: 'down', want: [16, 650] },
    { name: 'down counts from a focused row scrolled out of view', from: 10, top: 3000, direction: 'down', want: [13, 500] },
    { name: 'down stops at the last row', from: 98, top: 4800, direction: 'down', want: [99, 4800] },
    { name: 'down by at least one row past a row taller than the view', from: 10, top: 500, direction: 'down', measured: { 10: 400 }, want: [11, 750] },
    { name: 'up to the first row in view', from: 13, top: 500, direction: 'up', want: [10, 500] },
    { name: 'up from the first row in view: a view further, it at the bottom', from: 10, top: 500, direction: 'up', want: [7, 350] },
    { name: 'up stops at the first row', from: 1, top: 0, direction: 'up', want: [0, 0] },
  ];
  it.each(cases)('$name', ({ from, top, direction, measured, want }) => {
    const move = pageMove(rowsOf(100, measured), from, top, 200, direction);
    expect([move.index, move.scrollTop]).toEqual(want);
  });
});

describe('successorIndex', () => {
  const before = ['a', 'b', 'c', 'd', 'e'];
  const cases: { name: string; after: string[]; index: number; want: number }[] = [
    { name: 'an item that remains is itself', after: ['x', 'a', 'b', 'c', 'd', 'e'], index: 2, want: 3 },
    { name: 'a deleted item hands over to the one after it', after: ['a', 'b', 'd', 'e'], index: 2, want: 2 },
    { name: 'and past several that went with it', after: ['a', 'e'], index: 1, want: 1 },
    { name: 'the last item hands back to the one before it', after: ['a', 'b', 'c', 'd'], index: 4, want: 3 },
    { name: 'none when nothing remains', after: ['x'], index: 2, want: -1 },
  ];
  it.each(cases)('$name', ({ after, index, want }) => {
    expect(successorIndex(before, index, (key) => after.indexOf(String(key)))).toBe(want);
  });
});

describe('KeyedRows', () => {
  // Items 0..count-1 of 50 px, keyed by their number, but 5, 15, 25... measured at 90 px.
  function measured(count: number) {
    const keys = Array.from({ length: count }, (_, i) => i);
    const list = new KeyedRows(keys, 66);
    for (let i = 0; i < count; i++) list.measure(i, i % 10 === 5 ? 90 : 50);
    return list;
  }
  const viewOf = (list: KeyedRows, top: number) => {
    const { index, within } = anchorAt(list.rows, top);
    return { key: list.keyAt(index), within };
  };

  const cases: { name: string; change: (keys: number[]) => number[]; top: number; want: { key: number; within: number } }[] = [
    { name: 'a deletion below the top item keeps it where it is', change: (k) => k.filter((x) => x !== 5003), top: 0, want: { key: 5000, within: 17 } },
    { name: 'a deletion above the view keeps the view on its items', change: (k) => k.filter((x) => x !== 10), top: 0, want: { key: 5000, within: 17 } },
    { name: 'the top item deleted: the one after it takes its place', change: (k) => k.filter((x) => x !== 5000), top: 0, want: { key: 5001, within: 17 } },
    { name: 'a new item at the head leaves the top item first', change: (k) => [-1, ...k], top: 0, want: { key: 5000, within: 17 } },
    { name: 'items reordered elsewhere move with the top item', change: (k) => [...k.slice(0, 100).reverse(), ...k.slice(100)], top: 0, want: { key: 5000, within: 17 } },
  ];
  it.each(cases)('$name', ({ change, want }) => {
    const list = measured(10_000);
    const top = list.rows.offsetOf(5000) + 17;
    const next = list.replace(change(list.keys as number[]), top);
    expect(viewOf(list, next)).toEqual(want);
  });

  it('keeps the heights measured for the items that remain, wherever they go', () => {
    const list = measured(100);
    list.replace([1000, ...Array.from({ length: 100 }, (_, i) => 99 - i)], 200);
    // Item 95 (measured at 90 px) is now at place 5; the new item has the estimate.
    expect([list.rows.height(0), list.rows.height(5), list.rows.height(6)]).toEqual([50, 90, 50]);
    expect(list.rows.typical).toBe(50);
  });

  it('stays at the top when the view is there, so that items new at the head show', () => {
    const list = measured(100);
    expect(list.replace([-2, -1, ...list.keys], 0)).toBe(0);
  });

  it('starts a new question at the top and an emptied list at zero', () => {
    const list = measured(100);
    expect(list.restart([3, 2, 1])).toBe(0);
    expect(list.replace([], 120)).toBe(0);
    expect(list.rows.total()).toBe(0);
  });

  it('a typical height that changes keeps the item at the top of the view', () => {
    const list = new KeyedRows(Array.from({ length: 1000 }, (_, i) => i), 66);
    const top = list.rows.offsetOf(400) + 5;
    const anchor = anchorAt(list.rows, top);
    list.measure(400, 40); // the first measure sets every undrawn row's estimate
    expect(anchorAt(list.rows, scrollTopOf(list.rows, anchor))).toEqual({ index: 400, within: 5 });
  });
});
