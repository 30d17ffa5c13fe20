// Where the focus stands in a windowed table, and how it is kept there while rows come and go. The
// table is one stop for the Tab key (a grid with a roving tab stop): only the controls of one item
// are in the tab order, the item holding the focus or else the first item in view. The item holding
// the focus stays drawn however far the view scrolls from it, so the focus never falls out of the
// page, and a control that goes with its item (or its part of a row) hands the focus to the same
// place in the item that is there now.
import { useLayoutEffect, useState, type FocusEvent } from 'react';
import { firstWholeRow, revealScrollTop, successorIndex, type ItemKey, type KeyedRows, type RowHeights, type RowRange } from './row-window';
import type { ScrollAnchor, TableElements } from './use-scroll-anchor';

// The controls of an item, whether in the tab order now or not.
const controlSelector =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]';

/** Which item is the tab stop, and which is drawn outside the rows in view because it holds the focus. */
export interface TabStop {
  /** The item whose controls are in the tab order; -1 for none. */
  active: number;
  /** The item drawn outside the range because it holds the focus; -1 for none. */
  kept: number;
}

interface PendingFocus {
  key: ItemKey;
  /** Which of the item's controls takes the focus. */
  place: number;
  /** Whether the view was already scrolled to draw the item. */
  revealed: boolean;
  /** How far past the edge of the view the item comes in. */
  lead: number;
}

export class FocusKeeper {
  /** The item that last held the focus: Tab comes back to it while it is in view. */
  key: ItemKey | null = null;
  // Which of its controls had the focus, that control itself, and whether the focus is in the
  // table now.
  private place = 0;
  private control: HTMLElement | null = null;
  private inside = false;
  // An item to focus once it is drawn.
  private pending: PendingFocus | null = null;

  constructor(
    private readonly dom: TableElements,
    private readonly view: ScrollAnchor,
    private readonly redraw: () => void,
    // Whether the drawing on screen holds an item outside the view for the focus.
    private readonly keptDrawn: () => boolean,
  ) {}

  /** The focused item's place in `items`, or -1. */
  indexIn(items: KeyedRows): number {
    return this.key === null ? -1 : items.indexOf(this.key);
  }

  /** After the list changed: a focused item that went hands its place to the one after it. */
  keepThrough(before: readonly ItemKey[], indexBefore: number, items: KeyedRows) {
    if (indexBefore < 0 || this.key === null || items.indexOf(this.key) >= 0) return;
    this.key = items.keyAt(successorIndex(before, indexBefore, (k) => items.indexOf(k))) ?? null;
  }

  tabStop(rows: RowHeights, top: number, view: number, range: RowRange): TabStop {
    let active = -1;
    const focused = this.key === null ? -1 : this.view.items.indexOf(this.key);
    if (focused >= 0) {
      const start = rows.offsetOf(focused);
      if (this.inside || this.pending !== null || (start >= top - 0.5 && start < top + view)) active = focused;
    }
    if (active < 0) active = firstWholeRow(rows, top, view);
    if (active < 0 && range.end > range.start) active = range.start;
    const kept = this.inside && active >= 0 && (active < range.start || active >= range.end) ? active : -1;
    return { active, kept };
  }

  /** Which of its item's controls `element` is (0 for the first, and for one that is none). */
  placeOf(element: HTMLElement, index: number): number {
    return Math.max(0, controlsOf(this.itemRows(index)).indexOf(element));
  }

  /**
   * Makes item `key` the tab stop and focuses its control at `place` once it is drawn; the view
   * follows it there. `held`: the move is a held key's repeat. The caller draws the table again.
   */
  moveTo(key: ItemKey, place: number, held = false) {
    const { items } = this.view;
    const index = items.indexOf(key);
    const from = this.key === null ? -1 : items.indexOf(this.key);
    // A step from an item in view to the next one past its edge scrolls a third of a view further
    // than it must. Where the page is painted without compositing (WebKitGTK under X without a
    // GPU), a scroll repaints the whole box, some two frames' work, while a step in view repaints
    // two rows: a held arrow then scrolls once every few presses instead of at each. A held key's
    // repeats, drawn a few to a frame, would use up a third of a view at almost every frame, and
    // such a scroll costs the window some 90 ms against 16 for a frame without one (the list's card
    // casts a rounded shadow painted anew with the box): the row a repeat steps out to comes in a
    // whole view ahead, so the box scrolls once a view.
    const view = this.view.visibleHeight();
    const stepsOut = from >= 0 && Math.abs(index - from) === 1 && revealScrollTop(items.rows, from, this.view.want, view) === this.view.want;
    const lead = stepsOut ? Math.floor(held ? view : view / 3) : 0;
    if (index >= 0) this.view.want = revealScrollTop(items.rows, index, this.view.want, view, lead);
    this.pending = { key, place, revealed: false, lead };
    this.view.follow(key);
    // The item is the tab stop from now on, in the same drawing that moves the focus.
    this.key = key;
    this.place = place;
  }

  /**
   * After every drawing: a focused control that went with it gives the focus to the same place in
   * the item there now, and a waiting item takes the focus. True when the window has to be drawn
   * again for it.
   */
  afterDrawing(): boolean {
    if (this.inside && this.control && !this.control.isConnected && focusFellOut()) this.restore();
    return this.pending ? this.settle() : false;
  }

  onFocus = (e: FocusEvent<HTMLTableElement>) => {
    const target = e.target as HTMLElement;
    const tr = target.closest<HTMLTableRowElement>('tr[data-window-item]');
    this.inside = true;
    if (!tr || tr.parentElement !== this.dom.body.current) return;
    const index = Number(tr.dataset.windowItem);
    const key = this.view.items.keyAt(index);
    if (key === undefined) return;
    this.control = target;
    this.place = this.placeOf(target, index);
    // The person put the focus on another item (a click) while one was waiting for it: theirs wins.
    if (this.pending !== null && this.pending.key !== key) this.pending = null;
    if (key !== this.key) {
      this.key = key;
      if (this.view.following) this.view.follow(key);
      this.redraw();
    }
  };

  // A native listener: a control removed while focused reports its blur as it goes, when React no
  // longer hands events of that control to the table.
  onFocusOut = (e: globalThis.FocusEvent) => {
    const table = this.dom.table.current;
    const next = e.relatedTarget;
    if (next instanceof Node && table?.contains(next)) return;
    const left = e.target as HTMLElement;
    // Decided once the change that moved the focus is complete: a control that went away with its
    // row (or its part of a row) leaves the focus to the same place in the item that is there now.
    queueMicrotask(() => {
      const now = document.activeElement;
      if (!this.dom.table.current || (now && this.dom.table.current.contains(now))) return;
      if (!focusFellOut() || (left.isConnected && !left.matches(':disabled'))) {
        // The person went elsewhere: nothing of the table's takes the focus back.
        this.inside = false;
        this.pending = null;
        this.view.unfollow();
        if (this.keptDrawn()) this.redraw();
        return;
      }
      // A control disabled while it works (Confirm while deleting) keeps the item's claim on the
      // focus until the item changes or goes.
      if (!left.isConnected && this.inside) {
        this.restore();
        this.redraw();
      }
    });
  };

  private itemRows(index: number): HTMLTableRowElement[] {
    return Array.from(this.dom.body.current?.querySelectorAll<HTMLTableRowElement>(`:scope > tr[data-window-item="${index}"]`) ?? []);
  }

  private restore() {
    this.control = null;
    if (this.key !== null) this.pending = { key: this.key, place: this.place, revealed: false, lead: 0 };
  }

  // Focuses the pending item if it is drawn, or scrolls so that it will be; true when the window
  // has to be drawn again for it.
  private settle(): boolean {
    const goal = this.pending!;
    const index = this.view.items.indexOf(goal.key);
    if (index < 0 || this.focusDrawn(index, goal.place, goal.lead) || goal.revealed) {
      this.pending = null;
      return index < 0;
    }
    goal.revealed = true;
    this.view.setScrollTop(revealScrollTop(this.view.items.rows, index, this.view.want, this.view.visibleHeight()));
    return true;
  }

  // Focuses a drawn item's control at `place` (its first when there are fewer), with the item
  // whole in view below the header. False when the item is not drawn.
  private focusDrawn(index: number, place: number, lead: number): boolean {
    const rows = this.itemRows(index);
    const controls = controlsOf(rows);
    if (rows.length === 0 || controls.length === 0) return false;
    const target = controls[Math.min(place, controls.length - 1)];
    const el = this.dom.box.current;
    if (el) {
      // Measured on the page, not estimated.
      const frame = el.getBoundingClientRect();
      const top = rows[0].getBoundingClientRect().top;
      const bottom = rows[rows.length - 1].getBoundingClientRect().bottom;
      const topLimit = frame.top + this.view.headHeight;
      const bottomLimit = frame.top + el.clientHeight;
      // As far past the edge as the lead asks, while the item stays whole in view.
      const ahead = Math.max(0, Math.min(lead, bottomLimit - topLimit - (bottom - top)));
      if (top < topLimit) this.view.setScrollTop(el.scrollTop - (topLimit - top) - ahead);
      else if (bottom > bottomLimit) this.view.setScrollTop(el.scrollTop + Math.min(bottom - bottomLimit + ahead, top - topLimit));
    }
    target.focus({ preventScroll: true });
    const seen = target.getBoundingClientRect();
    if (seen.height > 0 && (seen.top < 0 || seen.bottom > window.innerHeight)) target.scrollIntoView({ block: 'nearest' });
    return true;
  }
}

/** The focus of a windowed table: kept on its item through every drawing and change of the list. */
export function useFocusKeeper(dom: TableElements, view: ScrollAnchor, redraw: () => void, keptDrawn: () => boolean): FocusKeeper {
  const [keeper] = useState(() => new FocusKeeper(dom, view, redraw, keptDrawn));
  useLayoutEffect(() => {
    const el = dom.table.current;
    if (!el) return;
    el.addEventListener('focusout', keeper.onFocusOut);
    return () => el.removeEventListener('focusout', keeper.onFocusOut);
  }, [dom, keeper]);
  return keeper;
}

function controlsOf(rows: HTMLTableRowElement[]): HTMLElement[] {
  return rows.flatMap((tr) => Array.from(tr.querySelectorAll<HTMLElement>(controlSelector)));
}

function focusFellOut(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}
