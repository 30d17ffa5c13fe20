// One priced line: its description and actions, its cells, and the panel that opens under it.
import { Button, cx } from '../../components';
import { parseIntOrZero, type CurrencyRow } from '../../lib/money';
import type { EditorItem } from './editor-model';
import { LineTextArea, plural, two } from './grid-controls';
import { gridCell, PlainLineCells, SplitLineCells } from './line-cells';
import type { GridMode, LineField, LineItemGridProps } from './line-grid-props';
import { MINUS, marginSummary } from './line-math';
import { DescriptionLinesPanel, SubItemsPanel } from './line-panels';

interface LineItemRowProps {
  props: LineItemGridProps;
  currency: CurrencyRow;
  mode: GridMode;
  item: EditorItem;
  index: number;
  only: boolean;
  open: boolean;
  onToggle: () => void;
}

export function LineItemRow({ props, currency, mode, item, index, only, open, onToggle }: LineItemRowProps) {
  const N = index + 1;
  const key = item.key;
  const split = item.subItems.length > 0;
  const anchors = props.tutorialAnchors && index === 0;
  const cell = (col: number) => gridCell(index, col);
  const focus = (field: LineField) => ({
    onFocus: () => props.onLineFieldFocus?.(key, field),
    onBlur: () => props.onLineFieldBlur?.(key, field),
  });
  const hideRemove = only && !props.allowEmpty;

  const toggleLabel = split
    ? plural(item.subItems.length, 'sub-item', 'sub-items')
    : item.bullets.length > 0
      ? plural(item.bullets.length, 'description line', 'description lines')
      : 'Description lines';

  let summary: string | null = null;
  if (!split) {
    if (mode === 'quotation') summary = marginSummary(currency, item);
    else summary = item.discountEnabled ? `${MINUS}${parseIntOrZero(item.discountPercent)}% row discount` : 'No row discount';
  }

  const context = { props, currency, mode };

  return (
    <div className="rounded-lg border border-rule bg-white p-3 shadow-card" data-tutorial={anchors ? 'quotation-line-row' : undefined}>
      <div className="flex items-start gap-2">
        <div className="relative min-w-0 flex-1">
          <span className="pointer-events-none absolute left-3 top-2 text-small font-medium text-ink-400 tnum">{two(N)}</span>
          <LineTextArea
            value={item.description}
            placeholder="Service or product description — paste from Excel for multiple lines"
            aria-label={`Description for line ${N}`}
            onChange={(v) => props.onChange(key, 'description', v)}
            onPaste={(e) => props.onPasteItems(key, e)}
            className="pl-9"
            {...focus('description')}
            {...cell(0)}
          />
        </div>
        <Button
          variant="ghost"
          size="sm"
          aria-expanded={open}
          onClick={onToggle}
          leading={<span aria-hidden="true" className={cx('transition-transform', open && 'rotate-90')}>›</span>}
        >
          {toggleLabel}
        </Button>
        {!split && (
          <Button
            variant="ghost"
            size="sm"
            title="Each sub-item is priced on its own; the line becomes their sum and always quantity 1."
            data-tutorial={anchors ? 'quotation-line-split' : undefined}
            onClick={() => props.onEnableSubItems(key)}
          >
            Split into sub-items
          </Button>
        )}
        <Button
          variant="ghost"
          size="sm"
          aria-label={split ? `Remove split line ${N}` : `Remove line ${N}`}
          title={split ? `Remove split line ${N} and all its sub-items` : undefined}
          disabled={hideRemove}
          className={hideRemove ? 'invisible' : undefined}
          onClick={() => props.onRemoveItem(key)}
        >
          ×
        </Button>
      </div>
      {summary !== null && <div className="mt-1 pl-1 text-caption text-ink-500 tnum">{summary}</div>}
      {props.renderItemMeta?.(item, index)}

      <div className={cx('mt-3 grid gap-3', mode === 'quotation' ? 'grid-cols-line' : 'grid-cols-line-po')}>
        {split ? <SplitLineCells {...context} item={item} index={index} /> : <PlainLineCells {...context} item={item} index={index} />}
      </div>

      {open && !split && <DescriptionLinesPanel {...context} item={item} index={index} />}
      {open && split && <SubItemsPanel {...context} item={item} index={index} />}
    </div>
  );
}