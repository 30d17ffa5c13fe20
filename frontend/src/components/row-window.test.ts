import { describe, expect, it } from 'vitest';
import { RowHeights, revealScrollTop, windowRange } from './row-window';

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
  const cases: { name: string; index: number; top: number; want: number }[] = [
    { name: 'a row in view stays put', index: 3, top: 0, want: 0 },
    { name: 'a row above the view comes to its top', index: 10, top: 2000, want: 500 },
    { name: 'a row below the view comes to its bottom', index: 30, top: 0, want: 31 * 50 - 500 },
    { name: 'the row just below a full view moves by one row', index: 10, top: 0, want: 50 },
    { name: 'the last row of 100,000', index: 99_999, top: 0, want: 100_000 * 50 - 500 },
    { name: 'the first row from the end', index: 0, top: 100_000 * 50 - 500, want: 0 },
    { name: 'a row past the end changes nothing', index: 100_000, top: 700, want: 700 },
  ];
  it.each(cases)('$name', ({ index, top, want }) => {
    expect(revealScrollTop(rowsOf(100_000), index, top, 500)).toBe(want);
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
