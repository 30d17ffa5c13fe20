// The arithmetic of a list that draws only the rows in view: where each row starts, which rows a
// scroll position shows, and where to scroll so a row is seen. Rows start at the estimated height
// and take their real height once drawn; a Fenwick tree keeps every offset a log-time sum, so a
// list of 100,000 rows answers each question in about twenty steps.
//
// Heights are remembered by each item's key, not its place: when the list changes (a deletion, a
// read that brings new items), the items that remain keep what was measured of them, and the view
// stays on the item it showed at its top.

export type ItemKey = string | number;

export interface RowHeightsOptions {
  /** A height already measured for the row at this index, or undefined. */
  known?: (index: number) => number | undefined;
  /** The estimate was itself taken from a measured row, so the next measure does not replace it. */
  settled?: boolean;
}

export class RowHeights {
  readonly count: number;
  private readonly heights: Float64Array;
  private readonly tree: Float64Array; // 1-based Fenwick tree over heights
  private readonly measured: Uint8Array;
  private estimate: number;
  private anyMeasured: boolean;

  constructor(count: number, estimate: number, { known, settled = false }: RowHeightsOptions = {}) {
    this.count = Math.max(0, Math.floor(count));
    this.estimate = estimate;
    this.anyMeasured = settled;
    this.heights = new Float64Array(this.count);
    this.tree = new Float64Array(this.count + 1);
    this.measured = new Uint8Array(this.count);
    if (known) {
      for (let i = 0; i < this.count; i++) {
        const h = known(i);
        if (h !== undefined && h > 0) {
          this.heights[i] = h;
          this.measured[i] = 1;
          this.anyMeasured = true;
        }
      }
    }
    this.fill(estimate, true);
  }

  /** The height rows are given until they are drawn: the first row measured sets it. */
  get typical(): number {
    return this.estimate;
  }

  /** Whether the estimate comes from a measured row rather than the caller's guess. */
  get settled(): boolean {
    return this.anyMeasured;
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

  private fill(height: number, keepMeasured: boolean) {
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

/**
 * The scroll position that shows row `index` whole, moving as little as possible; a row out of
 * view comes in `lead` pixels past the edge it crosses, as far as the row stays whole in view.
 */
export function revealScrollTop(rows: RowHeights, index: number, scrollTop: number, visibleHeight: number, lead = 0): number {
  if (index < 0 || index >= rows.count) return scrollTop;
  const top = rows.offsetOf(index);
  const bottom = top + rows.height(index);
  const ahead = Math.max(0, Math.min(lead, visibleHeight - rows.height(index)));
  if (top < scrollTop) return Math.max(0, top - ahead);
  if (bottom > scrollTop + visibleHeight) return Math.max(0, bottom - visibleHeight + ahead);
  return scrollTop;
}

/** The first row whose top edge is in view (the row cut by the top edge is not); -1 for none. */
export function firstWholeRow(rows: RowHeights, scrollTop: number, visibleHeight: number): number {
  if (rows.count === 0) return -1;
  const top = Math.max(0, scrollTop);
  let index = rows.indexAt(top);
  if (rows.offsetOf(index) < top - 0.5) index++;
  if (index >= rows.count || rows.offsetOf(index) >= top + Math.max(visibleHeight, 1)) return -1;
  return index;
}

/** The last row whose bottom edge is in view (the row cut by the bottom edge is not); -1 for none. */
export function lastWholeRow(rows: RowHeights, scrollTop: number, visibleHeight: number): number {
  if (rows.count === 0) return -1;
  const top = Math.max(0, scrollTop);
  const bottom = top + Math.max(visibleHeight, 1);
  let index = rows.indexAt(bottom - 0.5);
  if (rows.offsetOf(index) + rows.height(index) > bottom + 0.5) index--;
  if (index < 0 || rows.offsetOf(index) < top - 0.5) return -1;
  return index;
}

/** Where a page key takes the focus, and the scroll position that shows it. */
export interface PageMove {
  index: number;
  scrollTop: number;
}

/**
 * PageDown (or PageUp) from row `from`, by what is in view: to the last (first) row whole in view,
 * or, from that row already, a view further, with `from` at the top (bottom) of the new view. A row
 * out of view is first brought into it, so the page counts from where the focus is.
 */
export function pageMove(rows: RowHeights, from: number, scrollTop: number, visibleHeight: number, direction: 'up' | 'down'): PageMove {
  const last = rows.count - 1;
  if (last < 0) return { index: -1, scrollTop: 0 };
  const view = Math.max(visibleHeight, 1);
  const end = Math.max(0, rows.total() - view);
  const start = Math.min(Math.max(from, 0), last);
  const top = revealScrollTop(rows, start, scrollTop, view);
  if (direction === 'down') {
    const edge = lastWholeRow(rows, top, view);
    if (edge > start) return { index: edge, scrollTop: top };
    const next = Math.min(end, rows.offsetOf(start));
    const index = Math.min(last, Math.max(start + 1, lastWholeRow(rows, next, view)));
    return { index, scrollTop: revealScrollTop(rows, index, next, view) };
  }
  const edge = firstWholeRow(rows, top, view);
  if (edge >= 0 && edge < start) return { index: edge, scrollTop: top };
  const next = Math.max(0, rows.offsetOf(start) + rows.height(start) - view);
  const first = firstWholeRow(rows, next, view);
  const index = Math.max(0, first < 0 ? start - 1 : Math.min(start - 1, first));
  return { index, scrollTop: revealScrollTop(rows, index, next, view) };
}

/** Where the view stands: the row at its top, and how far the view's top lies inside that row. */
export interface Anchor {
  index: number;
  within: number;
}

export function anchorAt(rows: RowHeights, scrollTop: number): Anchor {
  const index = rows.indexAt(scrollTop);
  return { index, within: Math.max(0, scrollTop - rows.offsetOf(index)) };
}

export function scrollTopOf(rows: RowHeights, anchor: Anchor): number {
  return rows.count === 0 ? 0 : rows.offsetOf(anchor.index) + anchor.within;
}

/**
 * The item that takes the place of item `index` of `before` in a list that changed: the item
 * itself when it remains, else the first one after it that remains, else the last one before it
 * that does; -1 when none remains. `indexIn` answers an item's place in the new list, or -1.
 */
export function successorIndex(before: readonly ItemKey[], index: number, indexIn: (key: ItemKey) => number): number {
  for (let i = Math.max(0, index); i < before.length; i++) {
    const at = indexIn(before[i]);
    if (at >= 0) return at;
  }
  for (let i = Math.min(index, before.length) - 1; i >= 0; i--) {
    const at = indexIn(before[i]);
    if (at >= 0) return at;
  }
  return -1;
}

/**
 * A list of keyed items and their heights. The heights measured for an item follow it through
 * every change of the list, and a change keeps the view on the item it showed at its top.
 */
export class KeyedRows {
  private items: readonly ItemKey[];
  private places: Map<ItemKey, number> | null = null;
  private readonly known = new Map<ItemKey, number>();
  rows: RowHeights;

  constructor(keys: readonly ItemKey[], estimate: number) {
    this.items = keys;
    this.rows = new RowHeights(keys.length, estimate);
  }

  get keys(): readonly ItemKey[] {
    return this.items;
  }

  keyAt(index: number): ItemKey | undefined {
    return this.items[index];
  }

  /** The item's place in the list, or -1. */
  indexOf(key: ItemKey): number {
    if (this.places === null) {
      this.places = new Map();
      for (let i = 0; i < this.items.length; i++) this.places.set(this.items[i], i);
    }
    return this.places.get(key) ?? -1;
  }

  /** Records a drawn item's height; answers by how much its row changed. */
  measure(index: number, height: number): number {
    const key = this.items[index];
    if (key === undefined || !(height > 0)) return 0;
    this.known.set(key, height);
    return this.rows.measure(index, height);
  }

  /**
   * Takes the list as it is now and answers the scroll position that keeps the view: the item at
   * the top of the view stays there, as far into it as before; when it went, the item after it
   * takes its place. A view at the very top stays at the top, so that items new at the head show.
   */
  replace(keys: readonly ItemKey[], scrollTop: number): number {
    const before = this.items;
    const anchor = anchorAt(this.rows, scrollTop);
    this.reset(keys);
    if (scrollTop <= 0 || keys.length === 0) return 0;
    const index = successorIndex(before, anchor.index, (key) => this.indexOf(key));
    if (index < 0) return 0;
    const kept = before[anchor.index] === keys[index];
    return scrollTopOf(this.rows, { index, within: kept ? anchor.within : Math.min(anchor.within, this.rows.height(index)) });
  }

  /** Takes a list that answers another question (a new search): the view starts at its top. */
  restart(keys: readonly ItemKey[]): number {
    this.reset(keys);
    return 0;
  }

  private reset(keys: readonly ItemKey[]) {
    const previous = this.rows;
    this.items = keys;
    this.places = null;
    this.rows = new RowHeights(keys.length, previous.typical, {
      settled: previous.settled,
      known: (i) => this.known.get(keys[i]),
    });
    // Heights of items long gone are let go once they outnumber the list.
    if (this.known.size > 2 * keys.length + 1000) {
      for (const key of this.known.keys()) if (this.indexOf(key) < 0) this.known.delete(key);
    }
  }
}
