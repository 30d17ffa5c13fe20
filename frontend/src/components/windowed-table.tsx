// A table that draws only the rows in view. It scrolls inside its own box under a sticky header;
// rows above and below the view are stood in for by empty rows of their height, so the scrollbar
// is the whole list's while the page holds a few dozen rows whatever the list's size.
//
// Each row the caller draws marks every <tr> it renders with data-window-item={index} (one item
// may draw several rows, such as a confirmation opened under it); that is how the table measures
// an item's real height. The caller gives the table its aria-rowcount and each row its
// aria-rowindex, since only it knows how many rows an item adds.
//
// The table keeps the person's place. Items are known by their keys, so a list that changes (a
// deletion, a read that brings new items) keeps the heights measured for the items that remain and
// the item at the top of the view; a height that turns out other than estimated moves the scroll
// position instead of what is on screen.
//
// It is one stop for the Tab key (a grid with a roving tab stop): only the controls of one item
// are in the tab order, the item holding the focus or else the first item in view, and the arrows,
// the page keys, Home and End move the focus from item to item. The item holding the focus stays
// drawn however far the view scrolls from it, so the focus never falls out of the page.
import {
  forwardRef,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useReducer,
  useRef,
  type FocusEvent,
  type KeyboardEvent,
  type KeyboardEventHandler,
  type ReactNode,
} from 'react';
import { flushSync } from 'react-dom';
import { cx } from './class-names';
import { KeyedRows, firstWholeRow, pageMove, revealScrollTop, successorIndex, windowRange, anchorAt, scrollTopOf, type ItemKey, type RowHeights, type RowRange } from './row-window';

export type { ItemKey } from './row-window';

export interface WindowedTableHandle {
  /**
   * Focuses the first control of item `key`, shown whole below the header; an item not drawn yet
   * (or one in a list the table has not drawn yet) is focused once it is.
   */
  focusItem: (key: ItemKey) => void;
  /** The first item in view, to come back to later. */
  firstVisible: () => number;
}

export interface RowState {
  /** Whether the item's controls take part in the tab order (tabIndex 0) or not (-1). */
  tabbable: boolean;
}

export interface WindowedTableProps {
  /**
   * Each item's identity, in the list's order. A new array is taken as the list changed: items
   * that remain keep their measured heights and the item at the top of the view stays there.
   */
  keys: readonly ItemKey[];
  /** What the list answers (a search, say): when it changes, the view starts at the top. */
  query?: string;
  /** Any item's likely height in pixels; the first item drawn corrects it. */
  estimateRowHeight: number;
  /** Table columns, for the rows that stand in for those not drawn. */
  columns: number;
  renderRow: (index: number, state: RowState) => ReactNode;
  /** The <thead>; its cells should be sticky so the header stays while the rows scroll. */
  head: ReactNode;
  colgroup?: ReactNode;
  ariaRowCount: number;
  /** Items drawn beyond each edge of the view. */
  overscan?: number;
  /** The item shown at the top when the table first appears. */
  initialTopItem?: number;
  className?: string;
  boxClassName?: string;
  /** Runs first; a key it handles (default prevented) is not taken by the table. */
  onKeyDown?: KeyboardEventHandler<HTMLTableElement>;
}

// Before layout is known (and in test documents without one) the view is taken as this many rows.
const assumedRowsInView = 12;

// The controls of an item, whether in the tab order now or not.
const controlSelector =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]';

// Inside these, the arrows, Home and End have work of their own (a caret, a list to open).
const ownsArrows =
  'input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="combobox"], [role="listbox"], ' +
  '[role="menu"], [role="radiogroup"], [role="slider"], [role="spinbutton"], [role="tablist"]';

interface Plan {
  range: RowRange;
  /** The item whose controls are in the tab order; -1 for none. */
  active: number;
  /** The item drawn outside the range because it holds the focus; -1 for none. */
  kept: number;
}

const samePlan = (a: Plan, b: Plan) =>
  a.range.start === b.range.start && a.range.end === b.range.end && a.active === b.active && a.kept === b.kept;

export const WindowedTable = forwardRef<WindowedTableHandle, WindowedTableProps>(function WindowedTable(
  { keys, query = '', estimateRowHeight, columns, renderRow, head, colgroup, ariaRowCount, overscan = 8, initialTopItem = 0, className, boxClassName, onKeyDown },
  ref,
) {
  const box = useRef<HTMLDivElement>(null);
  const table = useRef<HTMLTableElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const headHeight = useRef(0);
  const viewHeight = useRef(0);
  // The scroll position the rows are drawn for; the box is brought to it after each drawing. The
  // box's own position as last set or read here tells a scroll the table has not heard of yet (its
  // event comes with the next frame) from one the table asked for.
  const want = useRef(0);
  const boxTop = useRef(0);
  const lastQuery = useRef(query);
  // The item that last held the focus (Tab comes back to it while it is in view), which of its
  // controls had it and that control itself, and whether the focus is in the table now.
  const focusKey = useRef<ItemKey | null>(null);
  const focusPlace = useRef(0);
  const focusControl = useRef<HTMLElement | null>(null);
  const focusInside = useRef(false);
  // An item to focus once it is drawn.
  const pending = useRef<{ key: ItemKey; place: number; revealed: boolean; lead: number } | null>(null);
  // Whether the view follows the focused item (the keys moved to it) rather than the person's
  // own scrolling.
  const following = useRef(false);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const list = useRef<KeyedRows | null>(null);
  if (list.current === null) {
    list.current = new KeyedRows(keys, estimateRowHeight);
    if (initialTopItem > 0) want.current = list.current.rows.offsetOf(Math.min(initialTopItem, keys.length));
  } else if (list.current.keys !== keys || lastQuery.current !== query) {
    const items = list.current;
    const before = items.keys;
    const focusedBefore = focusKey.current === null ? -1 : items.indexOf(focusKey.current);
    want.current = lastQuery.current !== query ? items.restart(keys) : items.replace(keys, want.current);
    // A focused item that went hands its place to the one after it.
    if (focusedBefore >= 0 && items.indexOf(focusKey.current!) < 0) {
      focusKey.current = items.keyAt(successorIndex(before, focusedBefore, (k) => items.indexOf(k))) ?? null;
    }
  }
  lastQuery.current = query;
  const items = list.current;

  const visibleHeight = () => (viewHeight.current > 0 ? viewHeight.current : items.rows.typical * assumedRowsInView);

  const planFor = (rows: RowHeights, top: number): Plan => {
    const view = visibleHeight();
    const range = windowRange(rows, top, view, overscan);
    let active = -1;
    const focused = focusKey.current === null ? -1 : items.indexOf(focusKey.current);
    if (focused >= 0) {
      const start = rows.offsetOf(focused);
      if (focusInside.current || pending.current !== null || (start >= top - 0.5 && start < top + view)) active = focused;
    }
    if (active < 0) active = firstWholeRow(rows, top, view);
    if (active < 0 && range.end > range.start) active = range.start;
    const kept = focusInside.current && active >= 0 && (active < range.start || active >= range.end) ? active : -1;
    return { range, active, kept };
  };

  const plan = planFor(items.rows, want.current);
  const drawn = useRef(plan);
  drawn.current = plan;

  // Where the box can go: the list drawn now may end above the position asked for.
  const setScrollTop = useCallback((top: number) => {
    want.current = Math.max(0, top);
    if (box.current) {
      box.current.scrollTop = want.current;
      want.current = boxTop.current = box.current.scrollTop;
    }
  }, []);

  // Reads the drawn items' heights and the box; true when anything the window depends on changed.
  const measure = useCallback((): boolean => {
    const items = list.current;
    if (!items || !box.current || !body.current || !table.current) return false;
    let changed = false;
    const head = table.current.tHead?.getBoundingClientRect().height ?? 0;
    const view = Math.max(0, box.current.clientHeight - head);
    if (head !== headHeight.current || view !== viewHeight.current) {
      headHeight.current = head;
      viewHeight.current = view;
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
    const anchor = anchorAt(items.rows, want.current);
    const atEnd = want.current > 0 && want.current + view >= items.rows.total() - 0.5;
    const typical = items.rows.typical;
    let moved = false;
    for (const [i, h] of sums) if (items.measure(i, h) !== 0) moved = true;
    if (moved || items.rows.typical !== typical) {
      want.current = atEnd ? Math.max(0, items.rows.total() - view) : scrollTopOf(items.rows, anchor);
      // A row the keys moved to stays whole in view, though the rows around it turned out
      // taller than thought: it is where the person is looking.
      const followed = following.current && focusKey.current !== null ? items.indexOf(focusKey.current) : -1;
      if (followed >= 0) want.current = revealScrollTop(items.rows, followed, want.current, view > 0 ? view : items.rows.typical * assumedRowsInView);
      changed = true;
    }
    return changed;
  }, []);

  const itemRows = (index: number) => Array.from(body.current?.querySelectorAll<HTMLTableRowElement>(`:scope > tr[data-window-item="${index}"]`) ?? []);
  const controlsOf = (rows: HTMLTableRowElement[]) => rows.flatMap((tr) => Array.from(tr.querySelectorAll<HTMLElement>(controlSelector)));

  // Focuses a drawn item's control at `place` (its first when there are fewer), with the item
  // whole in view below the header. False when the item is not drawn.
  const focusDrawn = (index: number, place: number, lead = 0): boolean => {
    const rows = itemRows(index);
    const controls = controlsOf(rows);
    if (rows.length === 0 || controls.length === 0) return false;
    const target = controls[Math.min(place, controls.length - 1)];
    const el = box.current;
    if (el) {
      // Measured on the page, not estimated.
      const frame = el.getBoundingClientRect();
      const top = rows[0].getBoundingClientRect().top;
      const bottom = rows[rows.length - 1].getBoundingClientRect().bottom;
      const topLimit = frame.top + headHeight.current;
      const bottomLimit = frame.top + el.clientHeight;
      // As far past the edge as the lead asks, while the item stays whole in view.
      const ahead = Math.max(0, Math.min(lead, bottomLimit - topLimit - (bottom - top)));
      if (top < topLimit) setScrollTop(el.scrollTop - (topLimit - top) - ahead);
      else if (bottom > bottomLimit) setScrollTop(el.scrollTop + Math.min(bottom - bottomLimit + ahead, top - topLimit));
    }
    target.focus({ preventScroll: true });
    const seen = target.getBoundingClientRect();
    if (seen.height > 0 && (seen.top < 0 || seen.bottom > window.innerHeight)) target.scrollIntoView({ block: 'nearest' });
    return true;
  };

  // Focuses the pending item if it is drawn, or scrolls so that it will be; true when the window
  // has to be drawn again for it.
  const settleFocus = (): boolean => {
    const goal = pending.current;
    const items = list.current;
    if (!goal || !items) return false;
    const index = items.indexOf(goal.key);
    if (index < 0 || focusDrawn(index, goal.place, goal.lead) || goal.revealed) {
      pending.current = null;
      return index < 0;
    }
    goal.revealed = true;
    setScrollTop(revealScrollTop(items.rows, index, want.current, visibleHeight()));
    return true;
  };

  const focusFellOut = () => document.activeElement === null || document.activeElement === document.body;
  const restoreFocus = () => {
    focusControl.current = null;
    if (focusKey.current !== null) pending.current = { key: focusKey.current, place: focusPlace.current, revealed: false, lead: 0 };
  };

  const moveFocusTo = (key: ItemKey, place: number) => {
    const items = list.current!;
    const index = items.indexOf(key);
    const from = focusKey.current === null ? -1 : items.indexOf(focusKey.current);
    // A step from an item in view to the next one past its edge scrolls a third of a view further
    // than it must. Where the page is painted without compositing (WebKitGTK under X without a
    // GPU), a scroll repaints the whole box, some two frames' work, while a step in view repaints
    // two rows: a held arrow then scrolls once every few presses instead of at each, and keeps up
    // with the key's repeat.
    const view = visibleHeight();
    const stepsOut = from >= 0 && Math.abs(index - from) === 1 && revealScrollTop(items.rows, from, want.current, view) === want.current;
    const lead = stepsOut ? Math.floor(view / 3) : 0;
    if (index >= 0) want.current = revealScrollTop(items.rows, index, want.current, view, lead);
    pending.current = { key, place, revealed: false, lead };
    following.current = true;
    // The item is the tab stop from now on, in the same drawing that moves the focus.
    focusKey.current = key;
    focusPlace.current = place;
    redraw();
  };

  // After every drawing: bring the box to the position drawn for, measure what was drawn, give a
  // waiting item the focus, and draw again when anything the window depends on changed.
  useLayoutEffect(() => {
    const el = box.current;
    let changed = false;
    if (el && Math.abs(el.scrollTop - boxTop.current) >= 1 && !clampedBy(el, boxTop.current)) {
      // Scrolled since (the browser showing a focused control, a wheel): that position wins.
      want.current = boxTop.current = el.scrollTop;
      following.current = false;
      changed = true;
    } else if (el && Math.abs(el.scrollTop - want.current) >= 1) {
      setScrollTop(want.current);
    }
    changed = measure() || changed;
    // The focused control went with this drawing (its item deleted, or its part of the row
    // replaced): the focus goes to the same place in the item that is there now.
    if (focusInside.current && focusControl.current && !focusControl.current.isConnected && focusFellOut()) restoreFocus();
    if (pending.current) changed = settleFocus() || changed;
    if (changed || !samePlan(drawn.current, planFor(list.current!.rows, want.current))) redraw();
  });

  // The box or an item can change size without this table drawing (the window resized, text
  // wrapped anew): measure again then.
  useLayoutEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (measure()) redraw();
    });
    if (box.current) observer.observe(box.current);
    if (body.current) observer.observe(body.current);
    return () => observer.disconnect();
  }, [measure]);

  // Drawn before the browser paints the scrolled frame, so that a dragged scroll thumb never
  // shows an empty table while the rows for its new position wait for a later task.
  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    boxTop.current = el.scrollTop;
    if (Math.abs(el.scrollTop - want.current) < 1) return;
    want.current = el.scrollTop;
    following.current = false;
    if (!samePlan(drawn.current, planFor(list.current!.rows, want.current))) flushSync(redraw);
  };

  const onFocus = (e: FocusEvent<HTMLTableElement>) => {
    const target = e.target as HTMLElement;
    const tr = target.closest<HTMLTableRowElement>('tr[data-window-item]');
    focusInside.current = true;
    if (!tr || tr.parentElement !== body.current) return;
    const index = Number(tr.dataset.windowItem);
    const key = list.current!.keyAt(index);
    if (key === undefined) return;
    focusControl.current = target;
    focusPlace.current = Math.max(0, controlsOf(itemRows(index)).indexOf(target));
    if (key !== focusKey.current) {
      focusKey.current = key;
      redraw();
    }
  };

  // A native listener: a control removed while focused reports its blur as it goes, when React no
  // longer hands events of that control to the table.
  const focusLeft = useRef<(e: globalThis.FocusEvent) => void>(() => {});
  focusLeft.current = (e) => {
    const next = e.relatedTarget;
    if (next instanceof Node && table.current?.contains(next)) return;
    const left = e.target as HTMLElement;
    // Decided once the change that moved the focus is complete: a control that went away with its
    // row (or its part of a row) leaves the focus to the same place in the item that is there now.
    queueMicrotask(() => {
      const now = document.activeElement;
      if (!table.current || (now && table.current.contains(now))) return;
      if (!focusFellOut() || (left.isConnected && !left.matches(':disabled'))) {
        focusInside.current = false;
        following.current = false;
        if (drawn.current.kept >= 0) redraw();
        return;
      }
      // A control disabled while it works (Confirm while deleting) keeps the item's claim on the
      // focus until the item changes or goes.
      if (!left.isConnected && focusInside.current) {
        restoreFocus();
        redraw();
      }
    });
  };
  useLayoutEffect(() => {
    const el = table.current;
    if (!el) return;
    const listener = (e: globalThis.FocusEvent) => focusLeft.current(e);
    el.addEventListener('focusout', listener);
    return () => el.removeEventListener('focusout', listener);
  }, []);

  // The keys of a grid whose rows are its items (ArrowUp and ArrowDown a row, PageUp and PageDown
  // by what is in view, Home and End, with Ctrl or without, to the list's ends) move the focus, and
  // with it the tab stop and the caller's highlight, not the view alone: the next key, Enter or Tab
  // goes on from the row the person sees.
  const onKey = (e: KeyboardEvent<HTMLTableElement>) => {
    onKeyDown?.(e);
    if (e.defaultPrevented || e.altKey || e.metaKey || e.shiftKey) return;
    if (e.ctrlKey && e.key !== 'Home' && e.key !== 'End') return;
    const focused = document.activeElement;
    if (!(focused instanceof HTMLElement) || !body.current?.contains(focused) || focused.closest(ownsArrows)) return;
    const tr = focused.closest<HTMLTableRowElement>('tr[data-window-item]');
    if (!tr) return;
    const items = list.current!;
    const from = Number(tr.dataset.windowItem);
    let to: number;
    let top: number | null = null;
    switch (e.key) {
      case 'ArrowUp':
      case 'ArrowDown':
        to = from + (e.key === 'ArrowUp' ? -1 : 1);
        break;
      case 'Home':
        to = 0;
        break;
      case 'End':
        to = items.rows.count - 1;
        break;
      case 'PageUp':
      case 'PageDown': {
        const move = pageMove(items.rows, from, want.current, visibleHeight(), e.key === 'PageUp' ? 'up' : 'down');
        to = move.index;
        top = move.scrollTop;
        break;
      }
      default:
        return;
    }
    e.preventDefault();
    const key = items.keyAt(to);
    if (to < 0 || key === undefined || to === from) return;
    // The browser's own animated scroll would stop where an end was before the rows on the way
    // were measured: the table scrolls itself, and the focus settles on the row once it is drawn.
    if (top !== null) want.current = top;
    moveFocusTo(key, Math.max(0, controlsOf(itemRows(from)).indexOf(focused)));
  };

  useImperativeHandle(
    ref,
    () => ({
      focusItem: (key) => moveFocusTo(key, 0),
      firstVisible: () => anchorAt(list.current!.rows, want.current).index,
    }),
    [],
  );

  const rows = items.rows;
  const { range, active, kept } = plan;
  const children: ReactNode[] = [];
  const spacer = (name: string, from: number, to: number) => {
    const height = rows.offsetOf(to) - rows.offsetOf(from);
    if (height > 0) children.push(<Spacer key={name} height={height} columns={columns} />);
  };
  if (kept >= 0 && kept < range.start) {
    spacer('above-kept', 0, kept);
    children.push(renderRow(kept, { tabbable: true }));
    spacer('before', kept + 1, range.start);
  } else {
    spacer('before', 0, range.start);
  }
  for (let i = range.start; i < range.end; i++) children.push(renderRow(i, { tabbable: i === active }));
  if (kept >= range.end) {
    spacer('after', range.end, kept);
    children.push(renderRow(kept, { tabbable: true }));
    spacer('below-kept', kept + 1, rows.count);
  } else {
    spacer('after', range.end, rows.count);
  }

  return (
    <div ref={box} onScroll={onScroll} className={cx('overflow-auto scroll-thin', boxClassName)}>
      <table
        ref={table}
        role="grid"
        aria-rowcount={ariaRowCount}
        className={className}
        onKeyDown={onKey}
        onFocus={onFocus}
      >
        {colgroup}
        {head}
        <tbody ref={body}>{children}</tbody>
      </table>
    </div>
  );
});

// A box whose content shrank below its scroll position stands at its new end without anyone
// having scrolled it.
function clampedBy(el: HTMLElement, top: number): boolean {
  const end = el.scrollHeight - el.clientHeight;
  return top > end + 0.5 && Math.abs(el.scrollTop - end) < 1;
}

function Spacer({ height, columns }: { height: number; columns: number }) {
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={columns} style={{ padding: 0, border: 0 }} />
    </tr>
  );
}
