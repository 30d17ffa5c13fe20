// Where a windowed table's view stands, and how it keeps standing there. The box scrolls over the
// whole list's height while only the rows in view are drawn; every height that turns out other than
// estimated, and every change of the list, would move what the person sees unless the scroll
// position takes the difference. The view is anchored on the item at its top, or, while the keys
// move the focus, on the item they moved it to.
import { useLayoutEffect, useState, type RefObject } from 'react';
import { KeyedRows, anchorAt, revealScrollTop, scrollTopOf, type ItemKey } from './row-window';

// Before layout is known (and in test documents without one) the view is taken as this many rows.
const assumedRowsInView = 12;

export interface TableElements {
  box: RefObject<HTMLDivElement | null>;
  table: RefObject<HTMLTableElement | null>;
  body: RefObject<HTMLTableSectionElement | null>;
}

export class ScrollAnchor {
  /** The scroll position the rows are drawn for; the box is brought to it after each drawing. */
  want = 0;
  /** The sticky header's height: rows under it are not in view. */
  headHeight = 0;
  items: KeyedRows;
  // The box's own position as last set or read here. It tells a scroll the table has not heard of
  // yet (its event comes with the next frame) from one the table asked for.
  private boxTop = 0;
  private viewHeight = 0;
  private query: string;
  // The item the keys moved the focus to, which the view follows rather than the person's own
  // scrolling; null while the person scrolls.
  private followed: ItemKey | null = null;

  constructor(
    private readonly dom: TableElements,
    keys: readonly ItemKey[],
    query: string,
    estimateRowHeight: number,
    initialTopItem: number,
  ) {
    this.items = new KeyedRows(keys, estimateRowHeight);
    this.query = query;
    if (initialTopItem > 0) this.want = this.items.rows.offsetOf(Math.min(initialTopItem, keys.length));
  }

  /**
   * Takes the list as the caller draws it now. A changed list keeps the item at the top of the view
   * there; one that answers another query starts at its top. Answers the keys before the change, or
   * null when nothing changed.
   */
  take(keys: readonly ItemKey[], query: string): readonly ItemKey[] | null {
    if (this.items.keys === keys && this.query === query) return null;
    const before = this.items.keys;
    this.want = this.query !== query ? this.items.restart(keys) : this.items.replace(keys, this.want);
    this.query = query;
    return before;
  }

  visibleHeight(): number {
    return this.viewHeight > 0 ? this.viewHeight : this.items.rows.typical * assumedRowsInView;
  }

  follow(key: ItemKey) {
    this.followed = key;
  }

  unfollow() {
    this.followed = null;
  }

  get following(): boolean {
    return this.followed !== null;
  }

  /** Scrolls the box, as far as the list drawn now lets it go. */
  setScrollTop(top: number) {
    this.want = Math.max(0, top);
    const el = this.dom.box.current;
    if (el) {
      el.scrollTop = this.want;
      this.want = this.boxTop = el.scrollTop;
    }
  }

  /**
   * After a drawing: the box goes to the position drawn for, unless the person scrolled it since
   * (the browser showing a focused control, a wheel), when that position wins. True when the window
   * must be drawn again for it.
   */
  settleBox(): boolean {
    const el = this.dom.box.current;
    if (!el) return false;
    if (Math.abs(el.scrollTop - this.boxTop) >= 1 && !clampedBy(el, this.boxTop)) {
      this.want = this.boxTop = el.scrollTop;
      this.followed = null;
      return true;
    }
    if (Math.abs(el.scrollTop - this.want) >= 1) this.setScrollTop(this.want);
    return false;
  }

  /**
   * A scroll event of the box: true when it moved somewhere the table did not ask for. The echo of
   * the table's own scroll arrives a frame later, when a held key may already have asked for the
   * next position: it is not the person's.
   */
  scrolled(): boolean {
    const el = this.dom.box.current;
    if (!el || Math.abs(el.scrollTop - this.boxTop) < 1) return false;
    this.boxTop = el.scrollTop;
    if (Math.abs(el.scrollTop - this.want) < 1) return false;
    this.want = el.scrollTop;
    this.followed = null;
    return true;
  }

  /** Reads the drawn items' heights and the box; true when anything the window depends on changed. */
  measure(): boolean {
    const { box, body, table } = this.dom;
    if (!box.current || !body.current || !table.current) return false;
    const items = this.items;
    let changed = false;
    const head = table.current.tHead?.getBoundingClientRect().height ?? 0;
    const view = Math.max(0, box.current.clientHeight - head);
    if (head !== this.headHeight || view !== this.viewHeight) {
      this.headHeight = head;
      this.viewHeight = view;
      changed = true;
    }
    const sums = new Map<number, number>();
    for (const tr of Array.from(body.current.rows)) {
      const item = tr.dataset.windowItem;
      if (item === undefined) continue;
      const i = Number(item);
      sums.set(i, (sums.get(i) ?? 0) + tr.getBoundingClientRect().height);
    }
    // Whatever turned out taller or shorter than thought (a row, or every row not drawn when the
    // first one measured sets their estimate), the item at the top of the view stays where it is
    // on screen: the scroll position takes the difference. A view at the end of the list stays at
    // its end, so that the last row shows whole.
    const anchor = anchorAt(items.rows, this.want);
    const atEnd = this.want > 0 && this.want + view >= items.rows.total() - 0.5;
    const typical = items.rows.typical;
    let moved = false;
    for (const [i, h] of sums) if (items.measure(i, h) !== 0) moved = true;
    if (moved || items.rows.typical !== typical) {
      this.want = atEnd ? Math.max(0, items.rows.total() - view) : scrollTopOf(items.rows, anchor);
      // A row the keys moved to stays whole in view, though the rows around it turned out
      // taller than thought: it is where the person is looking.
      const followed = this.followed === null ? -1 : items.indexOf(this.followed);
      if (followed >= 0) this.want = revealScrollTop(items.rows, followed, this.want, this.visibleHeight());
      changed = true;
    }
    return changed;
  }
}

/**
 * The view of a windowed table over `keys`. The box or an item can change size without the table
 * drawing (the window resized, text wrapped anew): the anchor measures again then, and `redraw`
 * draws the window for what it found.
 */
export function useScrollAnchor(
  dom: TableElements,
  { keys, query, estimateRowHeight, initialTopItem }: { keys: readonly ItemKey[]; query: string; estimateRowHeight: number; initialTopItem: number },
  redraw: () => void,
): ScrollAnchor {
  const [anchor] = useState(() => new ScrollAnchor(dom, keys, query, estimateRowHeight, initialTopItem));
  useLayoutEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (anchor.measure()) redraw();
    });
    if (dom.box.current) observer.observe(dom.box.current);
    if (dom.body.current) observer.observe(dom.body.current);
    return () => observer.disconnect();
  }, [anchor, dom, redraw]);
  return anchor;
}

// A box whose content shrank below its scroll position stands at its new end without anyone
// having scrolled it.
function clampedBy(el: HTMLElement, top: number): boolean {
  const end = el.scrollHeight - el.clientHeight;
  return top > end + 0.5 && Math.abs(el.scrollTop - end) < 1;
}
