// The editor of priced lines. It owns no line data: it renders what it is given,
// prices each line live and reports every change through its callbacks.
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from 'react';
import { Button, Select, cx, inputClass } from '../../components';
import { formatMoney, normalizeMoneyInput, parseIntOrZero, type CurrencyRow } from '../../lib/money';
import { loadShortcutBindings, matchShortcut } from '../../lib/shortcuts';
import { countFilledItems, type EditorItem, type EditorSubItem, type Option } from './editor-model';
import {
  MINUS,
  blendedMarginLabel,
  discountInput,
  lineTotal,
  marginInput,
  marginSummary,
  moneyFieldValue,
  partsTotals,
  quantityInput,
  sanitizeDecimalQuantity,
  unitPrices,
} from './line-math';
import { baseCurrency } from './currency';
import { gridStep, type GridAction } from './grid-keys';

export type GridMode = 'quotation' | 'purchase-order';
export type LineField = 'description' | 'uom' | 'quantity' | 'unitPrice' | 'discount';
type ItemField = 'description' | 'qty' | 'uom' | 'unitPrice' | 'marginEnabled' | 'marginPercent' | 'discountEnabled' | 'discountPercent' | 'showSubPrices';

export interface LineItemGridProps {
  items: readonly EditorItem[];
  currency?: CurrencyRow;
  uomOptions: readonly Option<string>[];
  uomPendingLabel?: string;
  mode?: GridMode;
  renderItemMeta?: (item: EditorItem, index: number) => ReactNode;
  renderAfterItem?: (item: EditorItem, index: number) => ReactNode;
  renderSubItemMeta?: (item: EditorItem, part: EditorSubItem, index: number, partIndex: number) => ReactNode;
  allowMergeSubItems?: boolean;
  tutorialAnchors?: boolean;
  allowEmpty?: boolean;
  onLineFieldFocus?: (key: number, field: LineField, partId?: number) => void;
  onLineFieldBlur?: (key: number, field: LineField, partId?: number) => void;
  onLineDiscountCommit?: (key: number, enabled: boolean, percent: string, partId?: number) => void;
  onLineSelectCommit?: (key: number, field: 'uom', value: string, partId?: number) => void;
  onAddItem: () => void;
  onRemoveItem: (key: number) => void;
  onChange: (key: number, field: ItemField, value: string | boolean) => void;
  onAddBullet: (key: number) => void;
  onRemoveBullet: (key: number, index: number) => void;
  onBulletChange: (key: number, index: number, value: string) => void;
  onEnableSubItems: (key: number) => void;
  onDisableSubItems: (key: number) => void;
  onAddSubRow: (key: number) => void;
  onRemoveSubRow: (key: number, id: number) => void;
  onPatchSubRow: (key: number, id: number, fields: Partial<EditorSubItem>) => void;
  onMoveSubRow: (key: number, id: number, direction: -1 | 1) => void;
  onPasteSubRows: (key: number, event: ClipboardEvent<HTMLElement>) => void;
  onAddSubBullet: (key: number, id: number) => void;
  onRemoveSubBullet: (key: number, id: number, index: number) => void;
  onSubBulletChange: (key: number, id: number, index: number, value: string) => void;
  onPasteItems: (key: number, event: ClipboardEvent<HTMLElement>) => void;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const two = (n: number) => String(n).padStart(2, '0');

// ---------- Small controls ----------

function Switch({ checked, label, title, onChange, anchor }: { checked: boolean; label: string; title?: string; onChange: (on: boolean) => void; anchor?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      title={title}
      data-tutorial={anchor}
      onClick={() => onChange(!checked)}
      className={cx(
        'relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border transition duration-150',
        checked ? 'border-accent-600 bg-accent-600' : 'border-rule-strong bg-paper-muted',
      )}
    >
      <span className={cx('absolute top-0.5 h-3.5 w-3.5 rounded-full bg-white shadow-card transition', checked ? 'left-4' : 'left-0.5')} />
    </button>
  );
}

/** One-line text that grows with its content; line breaks become blanks and Enter leaves the field. */
export function LineTextArea({
  value,
  onChange,
  className,
  ...rest
}: {
  value: string;
  onChange: (value: string) => void;
  className?: string;
  placeholder?: string;
  'aria-label': string;
  onPaste?: (event: ClipboardEvent<HTMLTextAreaElement>) => void;
  onFocus?: () => void;
  onBlur?: () => void;
  'data-grid-cell'?: string;
  'data-grid-row'?: number;
  'data-grid-col'?: number;
  'data-tutorial'?: string;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [value]);
  return (
    <textarea
      ref={ref}
      rows={1}
      value={value}
      onChange={(e) => onChange(e.target.value.replace(/\r?\n|\r/g, ' '))}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey && !e.currentTarget.hasAttribute('data-grid-cell')) {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
      className={cx(inputClass, 'resize-none overflow-hidden', className)}
      {...rest}
    />
  );
}

export function UnitSelect({ value, options, pendingLabel, label, onChange }: { value: string; options: readonly Option<string>[]; pendingLabel: string; label: string; onChange: (v: string) => void }) {
  if (options.length === 0) {
    return (
      <button type="button" disabled aria-label={label} className={cx(inputClass, 'truncate text-left text-ink-400')}>
        {pendingLabel}
      </button>
    );
  }
  const known = options.some((o) => o.value === value);
  const shown = known ? options : [{ value, label: `${value} (not recognised)` }, ...options];
  return <Select value={value} options={shown} onChange={onChange} ariaLabel={label} />;
}

function MoneyInput({ currency, value, label, onChange, ...rest }: { currency: CurrencyRow; value: string; label: string; onChange: (v: string) => void; placeholder?: string; onFocus?: () => void; onBlur?: () => void; 'data-grid-cell'?: string; 'data-grid-row'?: number; 'data-grid-col'?: number; 'data-tutorial'?: string }) {
  return (
    <input
      type="text"
      inputMode="decimal"
      aria-label={label}
      value={normalizeMoneyInput(currency, value)}
      onChange={(e) => onChange(moneyFieldValue(currency, e.target.value))}
      className={cx(inputClass, 'text-right tnum')}
      {...rest}
    />
  );
}

function Field({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div className={cx('min-w-0', className)}>
      <div className="mb-1 text-micro font-medium uppercase text-ink-500">{label}</div>
      {children}
    </div>
  );
}

function PercentField({
  enabled,
  value,
  switchLabel,
  fieldLabel,
  onToggle,
  onChange,
  cell,
  anchor,
}: {
  enabled: boolean;
  value: string;
  switchLabel: string;
  fieldLabel: string;
  onToggle: (on: boolean) => void;
  onChange: (v: string) => void;
  cell?: Record<string, string | number>;
  anchor?: string;
}) {
  return (
    <div className="flex items-center gap-2">
      <Switch checked={enabled} label={switchLabel} onChange={onToggle} anchor={anchor} />
      <div className="relative min-w-0 flex-1">
        <input
          type="text"
          inputMode="numeric"
          aria-label={fieldLabel}
          disabled={!enabled}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          className={cx(inputClass, 'pr-6 text-right tnum disabled:bg-paper-subtle disabled:text-ink-400')}
          {...cell}
        />
        <span className="pointer-events-none absolute right-2 top-2 text-small text-ink-400">%</span>
      </div>
    </div>
  );
}

/** Text lines under a description or a part, each behind a dash. */
function DescriptionLinesEditor({
  lines,
  labelOf,
  addLabel,
  placeholder,
  onAdd,
  onRemove,
  onChange,
}: {
  lines: readonly string[];
  labelOf: (k: number) => string;
  addLabel: string;
  placeholder: string;
  onAdd: () => void;
  onRemove: (index: number) => void;
  onChange: (index: number, value: string) => void;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      {lines.map((line, index) => (
        <div key={index} className="flex items-start gap-2">
          <span aria-hidden="true" className="pt-2 text-ink-400">—</span>
          <LineTextArea value={line} placeholder={placeholder} aria-label={labelOf(index + 1)} onChange={(v) => onChange(index, v)} className="py-1.5 text-small" />
          <Button variant="ghost" size="xs" aria-label={`Remove ${labelOf(index + 1)}`} onClick={() => onRemove(index)}>
            ×
          </Button>
        </div>
      ))}
      <div>
        <Button variant="ghost" size="xs" onClick={onAdd}>
          {addLabel}
        </Button>
      </div>
    </div>
  );
}

// ---------- Sell column ----------

function SellsFor({ currency, total, unit, listTotal }: { currency: CurrencyRow; total: bigint; unit: bigint; listTotal?: bigint }) {
  return (
    <div className="text-right tnum">
      <div className="text-body font-semibold text-ink-900">{formatMoney(currency, total)}</div>
      <div className="text-caption text-ink-500">{formatMoney(currency, unit)} / unit</div>
      {listTotal !== undefined && (
        <div className="text-caption text-ink-400">
          was {formatMoney(currency, listTotal)} · {MINUS}
          {formatMoney(currency, listTotal - total)}
        </div>
      )}
    </div>
  );
}

// ---------- Parts ----------

interface SubItemRowProps {
  props: LineItemGridProps;
  currency: CurrencyRow;
  mode: GridMode;
  item: EditorItem;
  part: EditorSubItem;
  index: number;
  partIndex: number;
  count: number;
}

function SubItemRow({ props, currency, mode, item, part, index, partIndex, count }: SubItemRowProps) {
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

// ---------- Lines ----------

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
  const cell = (col: number) => ({ 'data-grid-cell': '', 'data-grid-row': index, 'data-grid-col': col });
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

  const u = unitPrices(item.unitPrice, item);
  const parts = partsTotals(item.subItems);
  const unitLabel = props.uomOptions.find((o) => o.value === item.uom)?.label ?? '…';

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
        {split ? (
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
        ) : (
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
        )}
      </div>

      {open && !split && (
        <div className="mt-3 border-t border-rule pt-3">
          <DescriptionLinesEditor
            lines={item.bullets}
            labelOf={(k) => `Description line ${k} for line ${N}`}
            addLabel="Add description line"
            placeholder="Description line"
            onAdd={() => props.onAddBullet(key)}
            onRemove={(i) => props.onRemoveBullet(key, i)}
            onChange={(i, v) => props.onBulletChange(key, i, v)}
          />
        </div>
      )}
      {open && split && (
        <div className="mt-3 flex flex-col gap-2 border-t border-rule pt-3">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <h4 className="text-caption font-medium text-ink-700">Sub-items — priced individually; the line totals their sum</h4>
            {mode === 'quotation' && (
              <label className="inline-flex items-center gap-2 text-caption text-ink-700">
                <Switch
                  checked={item.showSubPrices}
                  label={`Show sub-item prices to the customer on line ${N}`}
                  title={
                    item.showSubPrices
                      ? 'Customer copy: the main item becomes a title and each sub-item prints its own price.'
                      : 'Customer copy: the full price stays on the main item; the sub-items print as unbilled scope lines.'
                  }
                  onChange={(on) => props.onChange(key, 'showSubPrices', on)}
                />
                Show sub-item prices to the customer
              </label>
            )}
          </div>
          {item.subItems.map((part, partIndex) => (
            <SubItemRow key={part.id} props={props} currency={currency} mode={mode} item={item} part={part} index={index} partIndex={partIndex} count={item.subItems.length} />
          ))}
          <div className="flex flex-wrap items-center gap-2">
            <Button variant="secondary" size="xs" onClick={() => props.onAddSubRow(key)}>
              Add sub-item
            </Button>
            {(props.allowMergeSubItems ?? true) && (
              <Button
                variant="ghost"
                size="xs"
                title="The sub-item descriptions return as description lines; quantities, costs and margins are discarded."
                onClick={() => props.onDisableSubItems(key)}
              >
                Convert back to a plain line
              </Button>
            )}
          </div>
          <textarea
            rows={1}
            value=""
            readOnly
            aria-label={`Paste sub-item rows for line ${N}`}
            placeholder="Or paste rows from Excel — description, qty, UoM, unit cost, margin %"
            onPaste={(e) => props.onPasteSubRows(key, e)}
            className={cx(inputClass, 'resize-none border-dashed text-small')}
          />
        </div>
      )}
    </div>
  );
}

// ---------- Keyboard ----------

function cellAt(root: HTMLElement, row: number, col: number): HTMLElement | null {
  const el = root.querySelector<HTMLElement>(`[data-grid-cell][data-grid-row="${row}"][data-grid-col="${col}"]`);
  if (!el) return null;
  const target = el.matches('input, textarea, button') ? el : el.querySelector<HTMLElement>('input, textarea, button');
  if (!target || (target as HTMLInputElement).disabled) return null;
  return target;
}

function focusCell(root: HTMLElement, row: number, col: number): boolean {
  const order = col >= 3 ? [col, col - 1, col + 1, col - 2, col + 2].filter((c) => c >= 0 && c <= 5) : [col];
  for (const c of order) {
    const target = cellAt(root, row, c);
    if (target) {
      target.focus();
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) target.select();
      return true;
    }
  }
  return false;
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
      focusCell(root, row, 0);
      return;
    }
    if (action === null) return;
    const step = gridStep(action, row, col, items.length, mode === 'quotation' ? [0, 1, 2, 3, 4, 5] : [0, 1, 2, 3, 5]);
    if (step === null) {
      // Up and down past the ends keep the browser's own handling; sideways keys never do.
      if (action === 'left' || action === 'right') event.preventDefault();
      return;
    }
    event.preventDefault();
    focusCell(root, step.row, step.col);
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

