// The form's own small fields and the quotation-item views that sit among its lines.
import { useId, type ReactNode } from 'react';
import { Badge, Button, Card, Select, cx, inputClass } from '../../../components';
import type { CurrencyRow } from '../../../lib/money';
import { lineQuotationRef } from '../comparison';
import { withOwnBlank, type PurchaseOrderEditorProps } from './editor-form-model';
import { parseMatchValue, quotationMatchLabel, type MatchOption } from './editor-lines';
import type { PurchaseOrderEditorLine } from './editor-state';
import { QuotationGhostCard } from './ghost-card';
import type { QuotationItem } from './quotation-items';

export function TextField({
  label,
  value,
  onChange,
  type = 'text',
  placeholder,
  multiline = false,
  dataTutorial,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  placeholder?: string;
  multiline?: boolean;
  dataTutorial?: string;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-caption font-medium text-ink-700">
        {label}
      </label>
      {multiline ? (
        <textarea id={id} rows={3} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} className={cx(inputClass, 'resize-none')} />
      ) : (
        <input id={id} type={type} value={value} placeholder={placeholder} data-tutorial={dataTutorial} onChange={(e) => onChange(e.target.value)} className={inputClass} />
      )}
    </div>
  );
}

export function LabelledSelect({ label, value, options, onChange }: { label: string; value: string; options: readonly MatchOption[]; onChange: (value: string) => void }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-caption font-medium text-ink-700">{label}</span>
      <Select value={value} options={options} onChange={(v) => onChange(String(v))} ariaLabel={label} />
    </div>
  );
}

export function ReadOnlyField({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-caption font-medium text-ink-700">{label}</span>
      <span className="text-small text-ink-900">{value}</span>
    </div>
  );
}

export function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0">
      <dt className="text-micro font-medium uppercase text-ink-400">{label}</dt>
      <dd className="truncate text-small text-ink-900 tnum">{value}</dd>
    </div>
  );
}

export function MatchChip({
  line,
  label,
  lineNumber,
  matchOptions,
  openMatchLineKey,
  onToggleMatch,
  onMatchChange,
}: PurchaseOrderEditorProps & { line: PurchaseOrderEditorLine; label: string; lineNumber: number }) {
  if (!matchOptions) return <p className="mt-1 pl-1 text-caption text-ink-500">{quotationMatchLabel(line)}</p>;
  const ref = lineQuotationRef(line);
  const open = openMatchLineKey === line.clientKey;
  return (
    <div className="mt-1 flex flex-wrap items-center gap-2 pl-1">
      <Badge tone={ref === null ? 'internal' : 'accent'}>{ref === null ? 'Extra line' : `Quotation ${ref}`}</Badge>
      <button
        type="button"
        aria-label={`Change quotation match for ${label}`}
        aria-expanded={open}
        onClick={() => onToggleMatch?.(line.clientKey)}
        className="text-caption font-medium text-accent-700 underline"
      >
        Change
      </button>
      {open && (
        <div className="min-w-0 flex-1">
          <Select
            value={ref ?? ''}
            options={withOwnBlank(matchOptions, ref ?? '')}
            ariaLabel={`Line ${lineNumber} quotation match`}
            onChange={(value) => {
              const parsed = parseMatchValue(String(value));
              if (parsed) onMatchChange?.(line.clientKey, parsed.itemNo, parsed.subNo);
            }}
          />
        </div>
      )}
    </div>
  );
}

export function QuotationItemsPanel({
  attachedCount,
  unmatched,
  currency,
  tutorial,
  onUseAll,
  onIgnoreAll,
  onUse,
  onIgnore,
}: {
  attachedCount: number;
  unmatched: readonly QuotationItem[];
  currency: CurrencyRow;
  tutorial: boolean;
  onUseAll: () => void;
  onIgnoreAll: () => void;
  onUse: (item: QuotationItem) => void;
  onIgnore: (item: QuotationItem) => void;
}): ReactNode {
  const total = attachedCount + unmatched.length;
  return (
    <Card className="p-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h3 className="text-small font-semibold text-ink-900">{`Quotation items · ${total}`}</h3>
          <p className="text-caption text-ink-500">Use what the customer ordered; ignore the rest. A matching quotation item appears under its line.</p>
        </div>
        <div className="flex gap-2">
          <Button size="xs" variant="primary" onClick={onUseAll}>
            Use all
          </Button>
          <Button size="xs" onClick={onIgnoreAll}>
            Ignore all
          </Button>
        </div>
      </div>
      {unmatched.length > 0 && (
        <div className="mt-3 flex flex-col gap-2">
          <h4 className="text-caption font-medium text-ink-700">Not on this order yet</h4>
          {unmatched.map((item) => (
            <QuotationGhostCard key={item.itemNo} item={item} currency={currency} tutorial={tutorial} onAccept={() => onUse(item)} onReject={() => onIgnore(item)} />
          ))}
        </div>
      )}
      {attachedCount > 0 && (
        <p className="mt-3 text-caption text-ink-500">{`${attachedCount} matching item${attachedCount === 1 ? '' : 's'} show under the line itself.`}</p>
      )}
    </Card>
  );
}

