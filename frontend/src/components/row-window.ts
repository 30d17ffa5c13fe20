// The arithmetic of a list that draws only the rows in view: where each row starts, which rows a
// scroll position shows, and where to scroll so a row is seen. Rows start at the estimated height
// and take their real height once drawn; a Fenwick tree keeps every offset a log-time sum, so a
// list of 100,000 rows answers each question in about twenty steps.

export class RowHeights {
  readonly count: number;
  private readonly heights: Float64Array;
  private readonly tree: Float64Array; // 1-based Fenwick tree over heights
  private readonly measured: Uint8Array;
  private estimate: number;
  private anyMeasured = false;

  constructor(count: number, estimate: number) {
    this.count = Math.max(0, Math.floor(count));
    this.estimate = estimate;
    this.heights = new Float64Array(this.count);
    this.tree = new Float64Array(this.count + 1);
    this.measured = new Uint8Array(this.count);
    this.fill(estimate);
  }

  /** The height new rows are given until they are drawn: the first row measured sets it. */
  get typical(): number {
    return this.estimate;
  }

  height(index: number): number {
    return this.heights[index] ?? 0;
  }

  /**
   * Records a drawn row's height and answers by how much that row changed. The first row measured
   * also becomes the estimate of every row not yet drawn, so the scrollbar is right from then on.
   */
  measure(index: number, height: number): number {
    if (index < 0 || index >= this.count || !(height > 0)) return 0;
    const before = this.heights[index];
    if (!this.anyMeasured) {
      this.anyMeasured = true;
      if (height !== this.estimate) {
        this.estimate = height;
        this.fill(height, true);
      }
    }
    this.measured[index] = 1;
    const delta = height - this.heights[index];
    if (delta !== 0) {
      this.heights[index] = height;
      for (let i = index + 1; i <= this.count; i += i & -i) this.tree[i] += delta;
    }
    return height - before;
  }

  /** Where row `index` starts (the sum of the heights before it); `count` gives the total. */
  offsetOf(index: number): number {
    let sum = 0;
    for (let i = Math.min(Math.max(index, 0), this.count); i > 0; i -= i & -i) sum += this.tree[i];
    return sum;
  }

  total(): number {
    return this.offsetOf(this.count);
  }

  /** The row that covers offset y, clamped to the list; 0 for an empty list. */
  indexAt(y: number): number {
    if (this.count === 0 || y <= 0) return 0;
    let pos = 0;
    let rest = y;
    for (let step = highestPowerOfTwo(this.count); step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.count && this.tree[next] <= rest) {
        pos = next;
        rest -= this.tree[next];
      }
    }
    return Math.min(pos, this.count - 1);
  }

  private fill(height: number, keepMeasured = false) {
    this.tree.fill(0);
    for (let i = 0; i < this.count; i++) {
      if (!keepMeasured || this.measured[i] === 0) this.heights[i] = height;
      const node = i + 1;
      this.tree[node] += this.heights[i];
      const parent = node + (node & -node);
      if (parent <= this.count) this.tree[parent] += this.tree[node];
    }
  }
}

function highestPowerOfTwo(n: number): number {
  let p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

export interface RowRange {
  /** First row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

/**
 * The rows to draw for a scroll position: those in view plus `overscan` on each side, so a key
 * press or a short scroll finds its next row already drawn. `scrollTop` and `visibleHeight` are
 * measured from the top of the first row (a sticky header is not part of them).
 */
export function windowRange(rows: RowHeights, scrollTop: number, visibleHeight: number, overscan: number): RowRange {
  if (rows.count === 0) return { start: 0, end: 0 };
  const top = Math.max(0, scrollTop);
  const first = rows.indexAt(top);
  const last = rows.indexAt(top + Math.max(visibleHeight, 1) - 0.5);
  return { start: Math.max(0, first - overscan), end: Math.min(rows.count, last + 1 + overscan) };
}

/** The scroll position that shows row `index` whole, moving as little as possible. */
export function revealScrollTop(rows: RowHeights, index: number, scrollTop: number, visibleHeight: number): number {
  if (index < 0 || index >= rows.count) return scrollTop;
  const top = rows.offsetOf(index);
  const bottom = top + rows.height(index);
  if (top < scrollTop) return top;
  if (bottom > scrollTop + visibleHeight) return Math.max(0, bottom - visibleHeight);
  return scrollTop;
}
