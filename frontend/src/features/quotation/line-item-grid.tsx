// The editor of priced lines. It owns no line data: it renders what it is given,
// prices each line live and reports every change through its callbacks.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../../components';
import { loadShortcutBindings, matchShortcut } from '../../lib/shortcuts';
import { baseCurrency } from './currency';
import { countFilledItems, type EditorItem } from './editor-model';
import { gridStep, type GridAction } from './grid-keys';
import type { LineItemGridProps } from './line-grid-props';
import { LineItemRow } from './line-item-row';

// ---------- Keyboard ----------

function cellAt(root: HTMLElement, row: number, col: number): HTMLElement | null {
  const el = root.querySelector<HTMLElement>(`[data-grid-cell][data-grid-row="${row}"][data-grid-col="${col}"]`);
  if (!el) return null;
  const target = el.matches('input, textarea, button') ? el : el.querySelector<HTMLElement>('input, textarea, button');
  if (!target || (target as HTMLInputElement).disabled) return null;
  return target;
}

/** The cell a move lands on: the one asked for, or for the priced columns the nearest usable one. */
function findCell(root: HTMLElement, row: number, col: number): HTMLElement | null {
  const order = col >= 3 ? [col, col - 1, col + 1, col - 2, col + 2].filter((c) => c >= 0 && c <= 5) : [col];
  for (const c of order) {
    const target = cellAt(root, row, c);
    if (target) return target;
  }
  return null;
}

function focusCell(target: HTMLElement | null) {
  if (!target) return;
  target.focus();
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) target.select();
}

const actionOf: Record<string, GridAction> = {
  gridUp: 'up',
  gridDown: 'down',
  gridLeft: 'left',
  gridEnterBack: 'left',
  gridRight: 'right',
  gridEnter: 'right',
};

// ---------- Grid ----------

export function LineItemGrid(props: LineItemGridProps) {
  const { items, mode = 'quotation' } = props;
  const currency = props.currency ?? baseCurrency;
  const rootRef = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState<Record<number, boolean>>({});
  const seen = useRef(new Set<number>());

  // A line's panel starts open when it arrives with parts or description lines.
  useEffect(() => {
    const fresh: Record<number, boolean> = {};
    for (const item of items) {
      if (seen.current.has(item.key)) continue;
      seen.current.add(item.key);
      if (item.subItems.length > 0 || item.bullets.length > 0) fresh[item.key] = true;
    }
    if (Object.keys(fresh).length > 0) setOpen((o) => ({ ...o, ...fresh }));
  }, [items]);

  const isOpen = (item: EditorItem) => open[item.key] ?? (item.subItems.length > 0 || item.bullets.length > 0);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const root = rootRef.current;
    const target = event.target as HTMLElement;
    const cell = target.closest<HTMLElement>('[data-grid-cell]');
    if (!root || !cell || event.defaultPrevented) return;
    const row = Number(cell.dataset.gridRow);
    const col = Number(cell.dataset.gridCol);
    const id = matchShortcut(event.nativeEvent, loadShortcutBindings(), 'grid');
    let action: GridAction | null = id ? actionOf[id] ?? null : null;
    if (action === null && event.key === 'Enter' && !event.metaKey && !event.ctrlKey && !event.altKey) action = event.shiftKey ? 'up' : 'down';
    if (action === null && event.key === 'Escape') {
      event.preventDefault();
      focusCell(findCell(root, row, 0));
      return;
    }
    if (action === null) return;
    const step = gridStep(action, row, col, items.length, mode === 'quotation' ? [0, 1, 2, 3, 4, 5] : [0, 1, 2, 3, 5]);
    const next = step === null ? null : findCell(root, step.row, step.col);
    // Tab and Shift+Tab that the grid cannot move to another cell (past either end, or where the
    // next cell is switched off) keep the browser's order: the keyboard can always leave the grid,
    // and reaches the margin and discount switches on the way.
    if (event.key === 'Tab' && (next === null || next === target)) return;
    if (step === null) {
      // Up and down past the ends keep the browser's own handling; arrows sideways never do.
      if (action === 'left' || action === 'right') event.preventDefault();
      return;
    }
    event.preventDefault();
    focusCell(next);
  };

  const filled = countFilledItems(items);
  const withMargin = items.filter((i) => i.subItems.length === 0 && i.marginEnabled).length;
  const withParts = items.filter((i) => i.subItems.length > 0).length;
  const withDiscount = items.filter((i) => (i.subItems.length === 0 ? i.discountEnabled : i.subItems.some((s) => s.discountEnabled))).length;
  let footer = `${filled} of ${items.length} filled`;
  if (mode === 'quotation') {
    if (withMargin > 0) footer += ` · ${withMargin} with margin`;
    if (withParts > 0) footer += ` · ${withParts} with sub-items`;
  } else if (withDiscount > 0) {
    footer += ` · ${withDiscount} with a row discount`;
  }

  return (
    <div ref={rootRef} onKeyDown={onKeyDown} className="flex flex-col gap-3">
      {items.map((item, index) => (
        <div key={item.key} className="animate-item-in">
          <LineItemRow
            props={props}
            currency={currency}
            mode={mode}
            item={item}
            index={index}
            only={items.length === 1}
            open={isOpen(item)}
            onToggle={() => setOpen((o) => ({ ...o, [item.key]: !isOpen(item) }))}
          />
          {props.renderAfterItem?.(item, index)}
        </div>
      ))}
      <div className="flex flex-wrap items-center justify-between gap-3">
        <Button variant="secondary" size="sm" onClick={props.onAddItem}>
          Add line
        </Button>
        <span className="text-caption text-ink-500 tnum">{footer}</span>
        <span className="text-caption text-ink-400">Totals update in the summary panel</span>
      </div>
    </div>
  );
}
