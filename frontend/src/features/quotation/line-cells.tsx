// The priced cells under a line's description: the parts' sums for a split line, the line's
// own inputs for a plain one.
import { formatMoney } from '../../lib/money';
import { cx, inputClass } from '../../components';
import type { EditorItem } from './editor-model';
import { Field, MoneyInput, PercentField, SellsFor, UnitSelect } from './grid-controls';
import type { LineField, RowContext } from './line-grid-props';
import { blendedMarginLabel, discountInput, lineTotal, marginInput, isWholeQuantity, partsTotals, quantityInput, sanitizeDecimalQuantity, unitPrices } from './line-math';

interface CellsProps extends RowContext {
  item: EditorItem;
  index: number;
}

/** The attributes of a cell the grid's arrow keys move between. */
export const gridCell = (row: number, col: number) => ({ 'data-grid-cell': '', 'data-grid-row': row, 'data-grid-col': col });

export function SplitLineCells({ props, currency, mode, item }: CellsProps) {
  const parts = partsTotals(item.subItems);
  const unitLabel = props.uomOptions.find((o) => o.value === item.uom)?.label ?? '…';
  return (
    <>
      <Field label="UoM">
        <div className="py-2 text-body text-ink-700">{unitLabel}</div>
      </Field>
      <Field label="Qty">
        <div className="py-2 text-right text-body text-ink-700 tnum">1</div>
      </Field>
      <Field label="Unit cost">
        <div className="py-2 text-right text-body text-ink-400">—</div>
      </Field>
      {mode === 'quotation' && (
        <Field label="Margin">
          <div className="py-2" title="Overall margin across the sub-items: total profit over total cost. Updates as the sub-items change.">
            {parts.cost > 0n ? (
              <span className="rounded-md bg-accent-50 px-2 py-0.5 text-caption font-medium text-accent-700">{blendedMarginLabel(parts.cost, parts.sell)}</span>
            ) : (
              <span className="text-ink-400">—</span>
            )}
          </div>
        </Field>
      )}
      <Field label="Discount">
        <div className="py-2 text-body text-ink-400">—</div>
      </Field>
      <Field label="Sells for">
        <div className="py-2 text-right text-body font-semibold text-ink-900 tnum" title="The sum of the sub-items' sell prices, live as they change.">
          {formatMoney(currency, parts.sell)}
        </div>
      </Field>
    </>
  );
}

export function PlainLineCells({ props, currency, mode, item, index }: CellsProps) {
  const N = index + 1;
  const key = item.key;
  const anchors = props.tutorialAnchors && index === 0;
  const cell = (col: number) => gridCell(index, col);
  const focus = (field: LineField) => ({
    onFocus: () => props.onLineFieldFocus?.(key, field),
    onBlur: () => props.onLineFieldBlur?.(key, field),
  });
  const u = unitPrices(item.unitPrice, item);
  return (
    <>
      <Field label="UoM">
        <div {...cell(1)}>
          <UnitSelect
            value={item.uom}
            options={props.uomOptions}
            pendingLabel={props.uomPendingLabel ?? 'Loading units…'}
            label={`Unit of measure for line ${N}`}
            onChange={(v) => {
              props.onChange(key, 'uom', v);
              props.onLineSelectCommit?.(key, 'uom', v);
            }}
          />
        </div>
      </Field>
      <Field label="Qty">
        <input
          type="text"
          inputMode={mode === 'quotation' ? 'numeric' : 'decimal'}
          placeholder="1"
          aria-label={`Quantity for line ${N}`}
          value={item.qty}
          aria-invalid={mode === 'quotation' && !isWholeQuantity(item.qty) ? true : undefined}
          onChange={(e) => props.onChange(key, 'qty', mode === 'quotation' ? quantityInput(e.target.value) : sanitizeDecimalQuantity(e.target.value))}
          className={cx(inputClass, 'text-right tnum')}
          {...focus('quantity')}
          {...cell(2)}
        />
      </Field>
      <Field label="Unit cost">
        <MoneyInput
          currency={currency}
          value={item.unitPrice}
          label={`Unit price for line ${N}`}
          placeholder="0"
          onChange={(v) => props.onChange(key, 'unitPrice', v)}
          data-tutorial={anchors ? 'quotation-line-cost' : undefined}
          {...focus('unitPrice')}
          {...cell(3)}
        />
      </Field>
      {mode === 'quotation' && (
        <Field label="Margin">
          <PercentField
            enabled={item.marginEnabled}
            value={item.marginPercent}
            switchLabel={`Enable profit margin for line ${N}`}
            fieldLabel={`Profit margin percentage for line ${N}`}
            onToggle={(on) => props.onChange(key, 'marginEnabled', on)}
            onChange={(v) => props.onChange(key, 'marginPercent', marginInput(v))}
            cell={cell(4)}
            anchor={anchors ? 'quotation-line-margin' : undefined}
          />
        </Field>
      )}
      <Field label="Discount">
        <PercentField
          enabled={item.discountEnabled}
          value={item.discountPercent}
          switchLabel={`Enable a discount for line ${N}`}
          fieldLabel={`Discount percentage for line ${N}`}
          onToggle={(on) => {
            props.onChange(key, 'discountEnabled', on);
            props.onLineDiscountCommit?.(key, on, item.discountPercent);
          }}
          onChange={(v) => props.onChange(key, 'discountPercent', discountInput(v))}
          cell={cell(5)}
          anchor={anchors ? 'quotation-line-discount' : undefined}
        />
      </Field>
      <Field label="Sells for">
        <SellsFor
          currency={currency}
          total={lineTotal(u.sell, item.qty)}
          unit={u.sell}
          listTotal={item.discountEnabled ? lineTotal(u.list, item.qty) : undefined}
        />
      </Field>
    </>
  );
}
