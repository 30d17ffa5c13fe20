// The small controls the line grid is made of; each reports its value and knows no line.
import { useLayoutEffect, useRef, type ClipboardEvent, type ReactNode } from 'react';
import { Button, Select, cx, inputClass } from '../../components';
import { formatMoney, normalizeMoneyInput, type CurrencyRow } from '../../lib/money';
import type { Option } from './editor-model';
import { MINUS, moneyFieldValue } from './line-math';

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export const two = (n: number) => String(n).padStart(2, '0');

export function Switch({ checked, label, title, onChange, anchor }: { checked: boolean; label: string; title?: string; onChange: (on: boolean) => void; anchor?: string }) {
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

export function MoneyInput({ currency, value, label, onChange, ...rest }: { currency: CurrencyRow; value: string; label: string; onChange: (v: string) => void; placeholder?: string; onFocus?: () => void; onBlur?: () => void; 'data-grid-cell'?: string; 'data-grid-row'?: number; 'data-grid-col'?: number; 'data-tutorial'?: string }) {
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

export function Field({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div className={cx('min-w-0', className)}>
      <div className="mb-1 text-micro font-medium uppercase text-ink-500">{label}</div>
      {children}
    </div>
  );
}

export function PercentField({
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
export function DescriptionLinesEditor({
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

export function SellsFor({ currency, total, unit, listTotal }: { currency: CurrencyRow; total: bigint; unit: bigint; listTotal?: bigint }) {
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