// A table that draws only the rows in view. It scrolls inside its own box under a sticky header;
// rows above and below the view are stood in for by two empty rows of their height, so the
// scrollbar is the whole list's while the page holds a few dozen rows whatever the list's size.
//
// Each row the caller draws marks every <tr> it renders with data-window-item={index} (one item
// may draw several rows, such as a confirmation opened under it); that is how the table measures
// an item's real height. The caller gives the table its aria-rowcount and each row its
// aria-rowindex, since only it knows how many rows an item adds.
import {
  forwardRef,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useReducer,
  useRef,
  type KeyboardEventHandler,
  type ReactNode,
} from 'react';
import { cx } from './class-names';
import { RowHeights, revealScrollTop, windowRange } from './row-window';

export interface WindowedTableHandle {
  /** Scrolls so that item `index` is drawn and in view; its rows exist after the next render. */
  reveal: (index: number) => void;
  /** Brings the drawn item into view below the header and focuses the first match of `selector` in it. */
  focusIn: (index: number, selector: string) => boolean;
  /** The first item in view, to come back to later. */
  firstVisible: () => number;
}

export interface WindowedTableProps {
  count: number;
  /** Any item's likely height in pixels; the first item drawn corrects it. */
  estimateRowHeight: number;
  /** Table columns, for the rows that stand in for those not drawn. */
  columns: number;
  renderRow: (index: number) => ReactNode;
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
  onKeyDown?: KeyboardEventHandler<HTMLTableElement>;
}

// Before layout is known (and in test documents without one) the view is taken as this many rows.
const assumedRowsInView = 12;

export const WindowedTable = forwardRef<WindowedTableHandle, WindowedTableProps>(function WindowedTable(
  { count, estimateRowHeight, columns, renderRow, head, colgroup, ariaRowCount, overscan = 8, initialTopItem = 0, className, boxClassName, onKeyDown },
  ref,
) {
  const box = useRef<HTMLDivElement>(null);
  const table = useRef<HTMLTableElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const heights = useRef<RowHeights | null>(null);
  if (heights.current === null || heights.current.count !== count) {
    heights.current = new RowHeights(count, heights.current?.typical ?? estimateRowHeight);
  }
  const rows = heights.current;
  const scrollTop = useRef(0);
  const headHeight = useRef(0);
  const viewHeight = useRef(0);
  const pendingTop = useRef<number | null>(initialTopItem > 0 ? initialTopItem : null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const visibleHeight = () => (viewHeight.current > 0 ? viewHeight.current : rows.typical * assumedRowsInView);
  const range = windowRange(rows, scrollTop.current, visibleHeight(), overscan);
  const drawn = useRef(range);
  drawn.current = range;

  const setScrollTop = useCallback((top: number) => {
    scrollTop.current = Math.max(0, top);
    if (box.current) box.current.scrollTop = scrollTop.current;
  }, []);

  // Reads the drawn items' heights and the box; true when anything the window depends on changed.
  const measure = useCallback((): boolean => {
    const list = heights.current;
    if (!list || !box.current || !body.current || !table.current) return false;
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
    // An item above the view that turns out taller or shorter would shift what the person is
    // looking at; the scroll position takes the difference instead.
    const firstSeen = list.indexAt(scrollTop.current);
    const typical = list.typical;
    let shiftAbove = 0;
    for (const [i, h] of sums) {
      const delta = list.measure(i, h);
      if (delta === 0) continue;
      changed = true;
      if (i < firstSeen) shiftAbove += delta;
    }
    // The first row measured sets the height of all the rows not drawn yet.
    if (list.typical !== typical) changed = true;
    if (pendingTop.current !== null && sums.size > 0) {
      setScrollTop(list.offsetOf(Math.min(pendingTop.current, list.count)));
      pendingTop.current = null;
      changed = true;
    } else if (shiftAbove !== 0) {
      setScrollTop(scrollTop.current + shiftAbove);
    }
    return changed;
  }, [setScrollTop]);

  // After every drawing: measure what was drawn, and draw again when a height or the view changed
  // (the window or the rows standing in for those not drawn move with them).
  useLayoutEffect(() => {
    if (measure()) redraw();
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

  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    scrollTop.current = el.scrollTop;
    const next = windowRange(heights.current!, scrollTop.current, visibleHeight(), overscan);
    if (next.start !== drawn.current.start || next.end !== drawn.current.end) redraw();
  };

  useImperativeHandle(
    ref,
    () => ({
      reveal(index) {
        const list = heights.current!;
        const top = revealScrollTop(list, index, scrollTop.current, visibleHeight());
        if (top !== scrollTop.current) setScrollTop(top);
        const next = windowRange(list, scrollTop.current, visibleHeight(), overscan);
        if (next.start !== drawn.current.start || next.end !== drawn.current.end) redraw();
      },
      focusIn(index, selector) {
        const first = body.current?.querySelector<HTMLElement>(`:scope > tr[data-window-item="${index}"]`);
        const target = first?.querySelector<HTMLElement>(selector);
        if (!first || !target) return false;
        const el = box.current;
        if (el) {
          // Measured on the page, not estimated: the item shows whole, below the sticky header.
          const frame = el.getBoundingClientRect();
          const item = first.getBoundingClientRect();
          const topLimit = frame.top + headHeight.current;
          const bottomLimit = frame.top + el.clientHeight;
          if (item.top < topLimit) setScrollTop(el.scrollTop - (topLimit - item.top));
          else if (item.bottom > bottomLimit) setScrollTop(el.scrollTop + (item.bottom - bottomLimit));
        }
        target.focus({ preventScroll: true });
        const seen = target.getBoundingClientRect();
        if (seen.height > 0 && (seen.top < 0 || seen.bottom > window.innerHeight)) target.scrollIntoView({ block: 'nearest' });
        return true;
      },
      firstVisible: () => heights.current!.indexAt(scrollTop.current),
    }),
    [overscan, setScrollTop],
  );

  const before = rows.offsetOf(range.start);
  const after = rows.total() - rows.offsetOf(range.end);
  const items: ReactNode[] = [];
  for (let i = range.start; i < range.end; i++) items.push(renderRow(i));

  return (
    <div ref={box} onScroll={onScroll} className={cx('overflow-auto scroll-thin', boxClassName)}>
      <table ref={table} aria-rowcount={ariaRowCount} className={className} onKeyDown={onKeyDown}>
        {colgroup}
        {head}
        <tbody ref={body}>
          {before > 0 && <Spacer height={before} columns={columns} />}
          {items}
          {after > 0 && <Spacer height={after} columns={columns} />}
        </tbody>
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
