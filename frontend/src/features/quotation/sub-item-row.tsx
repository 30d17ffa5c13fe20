// One part of a split line, priced on its own.
import { Button, cx, inputClass } from '../../components';
import type { EditorItem, EditorSubItem } from './editor-model';
import { DescriptionLinesEditor, Field, LineTextArea, MoneyInput, PercentField, SellsFor, UnitSelect } from './grid-controls';
import type { RowContext } from './line-grid-props';
import { discountInput, isWholeQuantity, lineTotal, marginInput, quantityInput, sanitizeDecimalQuantity, unitPrices } from './line-math';

interface SubItemRowProps extends RowContext {
  item: EditorItem;
  part: EditorSubItem;
  index: number;
  partIndex: number;
  count: number;
}

export function SubItemRow({ props, currency, mode, item, part, index, partIndex, count }: SubItemRowProps) {
  const D = `sub-item ${partIndex + 1} of line ${index + 1}`;
  const key = item.key;
  const patch = (fields: Partial<EditorSubItem>) => props.onPatchSubRow(key, part.id, fields);
  const u = unitPrices(part.unitCost, part);
  const total = lineTotal(u.sell, part.qty);
  const listTotal = part.discountEnabled ? lineTotal(u.list, part.qty) : undefined;
  return (
    <div className="rounded-md border border-rule bg-paper-subtle p-3">
      <div className="flex items-start gap-2">
        <span className="pt-2 text-caption font-medium text-ink-400 tnum">{`${index + 1}.${partIndex + 1}`}</span>
        <div className="min-w-0 flex-1">
          <LineTextArea value={part.description} placeholder="Sub-item description" aria-label={`Description for ${D}`} onChange={(v) => patch({ description: v })} />
          {props.renderSubItemMeta?.(item, part, index, partIndex)}
        </div>
        <Button variant="ghost" size="xs" aria-label={`Move ${D} up`} disabled={partIndex === 0} onClick={() => props.onMoveSubRow(key, part.id, -1)}>
          ↑
        </Button>
        <Button variant="ghost" size="xs" aria-label={`Move ${D} down`} disabled={partIndex === count - 1} onClick={() => props.onMoveSubRow(key, part.id, 1)}>
          ↓
        </Button>
        <Button variant="ghost" size="xs" aria-label={`Remove ${D}`} onClick={() => props.onRemoveSubRow(key, part.id)}>
          ×
        </Button>
      </div>
      <div className="mt-2 pl-6">
        <DescriptionLinesEditor
          lines={part.bullets}
          labelOf={(k) => `Sub-sub-item ${k} for ${D}`}
          addLabel="Add sub-sub-item"
          placeholder="Sub-sub-item — what this includes"
          onAdd={() => props.onAddSubBullet(key, part.id)}
          onRemove={(i) => props.onRemoveSubBullet(key, part.id, i)}
          onChange={(i, v) => props.onSubBulletChange(key, part.id, i, v)}
        />
      </div>
      <div className={cx('mt-2 grid gap-3 pl-6', mode === 'quotation' ? 'grid-cols-line' : 'grid-cols-line-po')}>
        <Field label="Qty">
          <input
            type="text"
            inputMode={mode === 'quotation' ? 'numeric' : 'decimal'}
            aria-label={`Quantity for ${D}`}
            placeholder="1"
            value={part.qty}
            aria-invalid={mode === 'quotation' && !isWholeQuantity(part.qty) ? true : undefined}
            onChange={(e) => patch({ qty: mode === 'quotation' ? quantityInput(e.target.value) : sanitizeDecimalQuantity(e.target.value) })}
            onFocus={() => props.onLineFieldFocus?.(key, 'quantity', part.id)}
            onBlur={() => props.onLineFieldBlur?.(key, 'quantity', part.id)}
            className={cx(inputClass, 'text-right tnum')}
          />
        </Field>
        <Field label="UoM">
          <UnitSelect
            value={part.uom}
            options={props.uomOptions}
            pendingLabel={props.uomPendingLabel ?? 'Loading units…'}
            label={`Unit of measure for ${D}`}
            onChange={(v) => {
              patch({ uom: v });
              props.onLineSelectCommit?.(key, 'uom', v, part.id);
            }}
          />
        </Field>
        <Field label="Unit cost">
          <MoneyInput currency={currency} value={part.unitCost} label={`Unit cost for ${D}`} placeholder="0" onChange={(v) => patch({ unitCost: v })} />
        </Field>
        {mode === 'quotation' && (
          <Field label="Margin">
            <PercentField
              enabled={part.marginEnabled}
              value={part.marginPercent}
              switchLabel={`Enable profit margin for ${D}`}
              fieldLabel={`Profit margin percentage for ${D}`}
              onToggle={(on) => patch({ marginEnabled: on })}
              onChange={(v) => patch({ marginPercent: marginInput(v) })}
            />
          </Field>
        )}
        <Field label="Discount">
          <PercentField
            enabled={part.discountEnabled}
            value={part.discountPercent}
            switchLabel={`Enable a discount for ${D}`}
            fieldLabel={`Discount percentage for ${D}`}
            onToggle={(on) => {
              patch({ discountEnabled: on });
              props.onLineDiscountCommit?.(key, on, part.discountPercent, part.id);
            }}
            onChange={(v) => patch({ discountPercent: discountInput(v) })}
          />
        </Field>
        <Field label="Sells for">
          <SellsFor currency={currency} total={total} unit={u.sell} listTotal={listTotal} />
        </Field>
      </div>
    </div>
  );
}