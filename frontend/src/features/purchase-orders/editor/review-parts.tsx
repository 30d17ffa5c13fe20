// The small views the difference review and the final save are drawn with.
import type { ReactNode } from 'react';
import { Badge, cx, type BadgeTone } from '../../../components';
import type { ReviewChoice } from '../comparison';
import { countText } from '../../../lib/count';

export const plural = (n: number, one: string, many: string) => `${countText(n)} ${n === 1 ? one : many}`;

// ---------- Display pieces ----------

export type ReviewStatus = 'changed' | 'missing' | 'extra' | 'matched';

const statuses: Record<ReviewStatus, { text: string; tone: BadgeTone }> = {
  changed: { text: 'Changed', tone: 'accent' },
  missing: { text: 'Missing', tone: 'danger' },
  extra: { text: 'Extra', tone: 'internal' },
  matched: { text: 'Matched', tone: 'success' },
};

export function ReviewStatusBadge({ status }: { status: ReviewStatus }) {
  return <Badge tone={statuses[status].tone}>{statuses[status].text}</Badge>;
}

export function EmptyValueChip() {
  return <span className="rounded-md border border-dashed border-rule px-1.5 text-caption text-ink-400">(empty)</span>;
}

export function AcknowledgedBadge() {
  return <Badge tone="success">ACKNOWLEDGED</Badge>;
}

export interface ReviewSideCardProps {
  side: 'po' | 'quotation';
  value?: ReactNode;
  selected?: boolean;
  muted?: boolean;
  empty?: boolean;
  nowrap?: boolean;
  onSelect?: () => void;
  ariaLabel?: string;
  ariaPressed?: boolean;
  children?: ReactNode;
}

export function ReviewSideCard({ side, value, selected = false, muted = false, empty = false, nowrap = false, onSelect, ariaLabel, ariaPressed, children }: ReviewSideCardProps) {
  const body = (
    <>
      <span className="text-micro font-medium uppercase text-ink-500">{side === 'po' ? 'PO ENTRY' : 'QUOTATION'}</span>
      <span className={cx('block text-small font-medium text-ink-900', nowrap ? 'tnum' : 'break-words')}>{empty ? <EmptyValueChip /> : value}</span>
      {children}
    </>
  );
  const className = cx(
    'flex min-w-0 flex-1 flex-col gap-1 rounded-lg border p-3 text-left',
    selected ? 'border-accent-600 bg-accent-50' : 'border-rule bg-white',
    muted && 'opacity-60',
  );
  if (!onSelect) return <div className={className}>{body}</div>;
  return (
    <button type="button" aria-label={ariaLabel} aria-pressed={ariaPressed} onClick={onSelect} className={className}>
      {body}
    </button>
  );
}

export interface ReviewDifferenceChooserProps {
  label: string;
  poValue: string;
  quotationValue: string;
  choice?: ReviewChoice;
  money?: boolean;
  onChoose: (side: ReviewChoice) => void;
}

export function ReviewDifferenceChooser({ label, poValue, quotationValue, choice, money = false, onChoose }: ReviewDifferenceChooserProps) {
  const side = (which: ReviewChoice, value: string) => {
    const chosen = choice === which;
    return (
      <ReviewSideCard
        side={which}
        value={value}
        empty={value === ''}
        nowrap={money}
        selected={chosen}
        muted={choice !== undefined && !chosen}
        ariaLabel={`${which === 'po' ? 'Use PO entry' : 'Use Quotation'} for ${label}`}
        ariaPressed={chosen}
        onSelect={() => onChoose(which)}
      >
        <span className="text-caption text-ink-500">{chosen ? '✓ Will be used' : 'Use this value'}</span>
      </ReviewSideCard>
    );
  };
  return (
    <div role="group" aria-label={label} className="rounded-lg border border-rule p-3">
      <div className="mb-2 flex items-center gap-2">
        <span className="text-small font-medium text-ink-900">{label}</span>
        <ReviewStatusBadge status="changed" />
      </div>
      <div className="flex flex-col items-stretch gap-2 sm:flex-row sm:items-center">
        {side('po', poValue)}
        <span aria-hidden="true" className="text-center text-ink-400">
          <span className="sm:hidden">↓</span>
          <span className="hidden sm:inline">≠</span>
        </span>
        {side('quotation', quotationValue)}
      </div>
    </div>
  );
}

export interface ReviewLineCardProps {
  status: ReviewStatus;
  title: string;
  detail: string;
  po: ReactNode;
  quotation: ReactNode;
  actions?: ReactNode;
  note?: ReactNode;
}

export function ReviewLineCard({ status, title, detail, po, quotation, actions, note }: ReviewLineCardProps) {
  return (
    <div className="rounded-lg border border-rule bg-white p-3">
      <div className="flex flex-wrap items-center gap-2">
        <ReviewStatusBadge status={status} />
        <span className="text-small font-medium text-ink-900">{title}</span>
      </div>
      <p className="mt-1 text-caption text-ink-500">{detail}</p>
      <div className="mt-2 flex flex-col gap-2 sm:flex-row">
        <ReviewSideCard side="po" value={po} />
        <ReviewSideCard side="quotation" value={quotation} />
      </div>
      {note && <div className="mt-2 text-caption text-ink-700">{note}</div>}
      {actions && <div className="mt-2 flex flex-wrap items-center gap-3">{actions}</div>}
    </div>
  );
}

export function ReviewSummaryBar({ differences, missing, extra }: { differences: number; missing: number; extra: number }) {
  return (
    <div className="flex flex-wrap items-center gap-3 rounded-lg border border-rule bg-paper-subtle px-4 py-2 text-small">
      <span aria-hidden="true" className="font-medium text-ink-900 tnum">{plural(differences, 'difference', 'differences')}</span>
      <span aria-hidden="true" className="text-ink-700 tnum">{plural(missing, 'missing line', 'missing lines')}</span>
      <span aria-hidden="true" className="text-ink-700 tnum">{plural(extra, 'extra line', 'extra lines')}</span>
      <span aria-hidden="true" className="ml-auto flex gap-2 text-caption text-ink-500">
        <span>PO entry</span>
        <span>Quotation</span>
      </span>
      <span className="sr-only">
        {`Differences: ${plural(differences, 'value', 'values')}. Missing: ${plural(missing, 'line', 'lines')}. Extra: ${plural(extra, 'line', 'lines')}.`}
      </span>
    </div>
  );
}

export function Checkbox({ label, checked, onChange, children }: { label: string; checked: boolean; onChange: () => void; children: ReactNode }) {
  return (
    <label className="inline-flex items-start gap-2 text-small text-ink-700">
      <input type="checkbox" aria-label={label} checked={checked} onChange={onChange} className="mt-0.5" />
      <span>{children}</span>
    </label>
  );
}

export function ExtraLineAcknowledgement({ lineNumber, checked, onToggle }: { lineNumber: number; checked: boolean; onToggle: () => void }) {
  return (
    <Checkbox label={`Acknowledge line ${lineNumber} as extra`} checked={checked} onChange={onToggle}>
      Acknowledge as extra
    </Checkbox>
  );
}

export function MissingLineAcknowledgement({ label, checked, onToggle }: { label: string; checked: boolean; onToggle: () => void }) {
  return (
    <Checkbox label={`Acknowledge omission of quotation line ${label}`} checked={checked} onChange={onToggle}>
      Acknowledge omission
    </Checkbox>
  );
}

// ---------- Review step ----------


export function CheckRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-baseline justify-between gap-3">
      <dt className="text-ink-700">{label}</dt>
      <dd className="text-right text-ink-900 tnum">{value}</dd>
    </div>
  );
}

