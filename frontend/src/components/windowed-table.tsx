// A table that draws only the rows in view. It scrolls inside its own box under a sticky header;
// rows above and below the view are stood in for by empty rows of their height, so the scrollbar
// is the whole list's while the page holds a few dozen rows whatever the list's size.
//
// Each row the caller draws marks every <tr> it renders with data-window-item={index} (one item
// may draw several rows, such as a confirmation opened under it); that is how the table measures
// an item's real height. The caller gives the table its aria-rowcount and each row its
// aria-rowindex, since only it knows how many rows an item adds.
//
// The table keeps the person's place (use-scroll-anchor), keeps the focus on its item through every
// change (use-focus-keeper) and moves it with the keys, once a frame however fast they repeat
// (use-grid-keys); this component composes them and draws the rows they ask for.
import { forwardRef, useCallback, useImperativeHandle, useLayoutEffect, useMemo, useReducer, useRef, type KeyboardEventHandler, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { cx } from './class-names';
import type { KeyPress } from './grid-keys';
import { anchorAt, windowRange, type ItemKey, type RowHeights, type RowRange } from './row-window';
import { useFocusKeeper, type TabStop } from './use-focus-keeper';
import { useGridKeys } from './use-grid-keys';
import { useScrollAnchor, type TableElements } from './use-scroll-anchor';

export type { ItemKey } from './row-window';

export interface WindowedTableHandle {
  /**
   * Focuses the first control of item `key`, shown whole below the header; an item not drawn yet
   * (or one in a list the table has not drawn yet) is focused once it is.
   */
  focusItem: (key: ItemKey) => void;
  /**
   * Moves the focus as a key does: `step` answers the item to go to from the one the keys chose
   * last (or the one holding the focus; -1 for none), or null to stay. The move is drawn with the
   * next frame, so a held key moves on from its last repeat, not from what is drawn; `press` is the
   * key's, so that a held key's repeat is known as such and one the window took late is dropped.
   */
  moveFocus: (step: (from: number) => number | null, press?: KeyPress) => void;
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
  /** Told, in the drawing that shows it, of the item a key took the focus to. */
  onFocusMove?: (key: ItemKey) => void;
}

interface Plan extends TabStop {
  range: RowRange;
}

const samePlan = (a: Plan, b: Plan) =>
  a.range.start === b.range.start && a.range.end === b.range.end && a.active === b.active && a.kept === b.kept;

export const WindowedTable = forwardRef<WindowedTableHandle, WindowedTableProps>(function WindowedTable(
  { keys, query = '', estimateRowHeight, columns, renderRow, head, colgroup, ariaRowCount, overscan = 8, initialTopItem = 0, className, boxClassName, onKeyDown, onFocusMove },
  ref,
) {
  const box = useRef<HTMLDivElement>(null);
  const table = useRef<HTMLTableElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const dom = useMemo<TableElements>(() => ({ box, table, body }), []);
  const [, redrawNow] = useReducer((n: number) => n + 1, 0);
  const redraw = useCallback(() => redrawNow(), []);
  const drawn = useRef<Plan | null>(null);

  const view = useScrollAnchor(dom, { keys, query, estimateRowHeight, initialTopItem }, redraw);
  const focus = useFocusKeeper(dom, view, redraw, () => (drawn.current?.kept ?? -1) >= 0);
  const moves = useGridKeys(dom, view, focus, redraw, { onKeyDown, onFocusMove });

  const focusedBefore = focus.indexIn(view.items);
  const before = view.take(keys, query);
  if (before) focus.keepThrough(before, focusedBefore, view.items);

  const planFor = (rows: RowHeights, top: number): Plan => {
    const visible = view.visibleHeight();
    const range = windowRange(rows, top, visible, overscan);
    return { range, ...focus.tabStop(rows, top, visible, range) };
  };
  const plan = planFor(view.items.rows, view.want);
  drawn.current = plan;
  const redrawn = () => !samePlan(drawn.current!, planFor(view.items.rows, view.want));

  // After every drawing: bring the box to the position drawn for, measure what was drawn, give a
  // waiting item the focus, and draw again when anything the window depends on changed.
  useLayoutEffect(() => {
    let changed = view.settleBox();
    changed = view.measure() || changed;
    changed = focus.afterDrawing() || changed;
    if (changed || redrawn()) redraw();
  });

  // Drawn before the browser paints the scrolled frame, so that a dragged scroll thumb never
  // shows an empty table while the rows for its new position wait for a later task.
  const onScroll = () => {
    if (view.scrolled() && redrawn()) flushSync(redraw);
  };

  useImperativeHandle(
    ref,
    () => ({
      focusItem: (key) => {
        moves.cancel();
        focus.moveTo(key, 0);
        redraw();
      },
      moveFocus: (step, press) => {
        if (press && !moves.takes(press)) return;
        const to = step(moves.current());
        if (to !== null && to !== moves.current()) moves.moveTo(to, 0, press?.repeat ?? false);
      },
      firstVisible: () => anchorAt(view.items.rows, view.want).index,
    }),
    [focus, moves, view, redraw],
  );

  const rows = view.items.rows;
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
        onKeyDown={moves.onKeyDown}
        onFocus={focus.onFocus}
      >
        {colgroup}
        {head}
        <tbody ref={body}>{children}</tbody>
      </table>
    </div>
  );
});

function Spacer({ height, columns }: { height: number; columns: number }) {
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={columns} style={{ padding: 0, border: 0 }} />
    </tr>
  );
}
