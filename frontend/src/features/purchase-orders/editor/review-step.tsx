// The screens between a reviewed purchase order and its write: the review of every
// difference against a new source, and the last look before a final save. Neither
// calls the service; their owners write.
import { useEffect, useRef, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import { Badge, Button, Card, Notice, Select, cx, type BadgeTone } from '../../../components';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import {
  evaluateReview,
  lineQuotationRef,
  sourceLineLabel,
  sourceLineOptionLabel,
  type ReviewChoice,
  type ReviewDecisions,
  type ReviewEvaluation,
} from '../comparison';
import { EditorCard, PurchaseOrderTotalsCard } from './editor-cards';
import { groupEditorLines, lineGroupTitle } from './editor-lines';
import type { PurchaseOrderEditorLine, PurchaseOrderEditorState } from './editor-state';

type SourceLine = backend.PurchaseOrderSourceLineDTO;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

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

function Checkbox({ label, checked, onChange, children }: { label: string; checked: boolean; onChange: () => void; children: ReactNode }) {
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

export interface PurchaseOrderReviewStepProps {
  state: PurchaseOrderEditorState;
  source: backend.PurchaseOrderSourceDTO;
  currency: CurrencyRow;
  quoteNumber: string;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  onDecision: (key: string, side: ReviewChoice) => void;
  onToggleMissing: (label: string) => void;
  onToggleExtra: (lineNumber: number) => void;
  onMatchChange: (lineKey: number, source: SourceLine | null) => void;
  onBack: () => void;
  onContinue: () => void;
}

export function PurchaseOrderReviewStep(props: PurchaseOrderReviewStepProps) {
  const { state, source, currency, quoteNumber, decisions, acknowledgedMissing, acknowledgedExtra } = props;
  const evaluation = evaluateReview(state, source, currency, decisions, acknowledgedMissing, acknowledgedExtra);
  const { comparison } = evaluation;
  const sourceLines = source.Lines ?? [];
  const byLabel = new Map(sourceLines.map((l) => [sourceLineLabel(l), l]));
  const matchOptions = [
    { value: '', label: 'Extra line (no quotation match)' },
    ...sourceLines.map((l) => ({ value: sourceLineLabel(l), label: sourceLineOptionLabel(l) })),
  ];
  const sameCurrency = state.currency === source.Currency;
  const grand = evaluation.totals?.grandTotalMinor ?? null;

  const lineCard = (line: PurchaseOrderEditorLine, number: string) => {
    const n = state.lines.indexOf(line) + 1;
    const ref = lineQuotationRef(line);
    const matched = ref === null ? undefined : byLabel.get(ref);
    const label = matched ? sourceLineLabel(matched) : null;
    const suggestion = comparison.suggestions.find((s) => s.lineNumber === n);
    const extra = !matched;
    return (
      <ReviewLineCard
        key={line.key}
        status={extra ? 'extra' : 'matched'}
        title={`Line ${number} — ${line.description.trim() !== '' ? line.description : '(no description)'}`}
        detail={extra ? 'Currently extra (no quotation match)' : `Currently quotation line ${label}`}
        po={`Line ${number} · ${line.uom}`}
        quotation={label === null ? <EmptyValueChip /> : `Quotation line ${label}`}
        note={
          <>
            {extra && acknowledgedExtra.includes(n) && <AcknowledgedBadge />}
            {suggestion && (
              <p className="mt-1">
                {`Suggested: quotation line ${sourceLineLabel(suggestion.source)}. `}
                <button
                  type="button"
                  aria-label={`Use suggested match for line ${n}`}
                  onClick={() => props.onMatchChange(line.key, suggestion.source)}
                  className="font-medium text-accent-700 underline"
                >
                  Use suggestion
                </button>
              </p>
            )}
          </>
        }
        actions={
          <>
            {extra && <ExtraLineAcknowledgement lineNumber={n} checked={acknowledgedExtra.includes(n)} onToggle={() => props.onToggleExtra(n)} />}
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <span className="text-caption font-medium text-ink-700">Quotation match</span>
              <Select
                value={label ?? ''}
                options={matchOptions}
                ariaLabel={`Line ${n} quotation match`}
                onChange={(value) => props.onMatchChange(line.key, value === '' ? null : (byLabel.get(String(value)) ?? null))}
              />
            </div>
          </>
        }
      />
    );
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="flex flex-wrap items-center gap-2">
          <h1 className="text-title font-semibold text-ink-900">Review differences against the new source</h1>
          <Badge tone="accent">Source repair</Badge>
        </div>
        <p className="mt-1 text-caption text-ink-500 tnum">{`${quoteNumber} · revision ${source.RevisionNumber}`}</p>
        <p className="mt-2 text-small text-ink-700">
          Repairing the link moves this saved purchase order to another issued revision. Its current values are the starting point; every value that differs needs an
          explicit choice before the repair can be saved.
        </p>
      </Card>

      {sameCurrency ? (
        <Notice tone="info">
          {`The purchase order is kept in ${state.currency}, the currency of quotation ${quoteNumber} revision ${source.RevisionNumber}. Amounts are compared only inside that currency; Kivo does not convert between currencies.`}
        </Notice>
      ) : (
        <Notice tone="danger">
          <p>{`This purchase order is in ${state.currency.toUpperCase()}; quotation ${quoteNumber} revision ${source.RevisionNumber} is in ${source.Currency.toUpperCase()}.`}</p>
          <p>Amounts in different currencies are never compared or converted.</p>
        </Notice>
      )}

      <ReviewSummaryBar differences={comparison.differences.length} missing={comparison.missing.length} extra={comparison.extraLineNumbers.length} />

      <EditorCard title="Differing values" hint={plural(comparison.differences.length, 'difference', 'differences')}>
        {comparison.differences.length === 0 ? (
          <p className="text-small text-ink-700">Every compared value matches the quotation revision.</p>
        ) : (
          <div className="flex flex-col gap-3">
            {comparison.differences.map((d) => (
              <ReviewDifferenceChooser
                key={d.key}
                label={d.label}
                poValue={d.poValue}
                quotationValue={d.sourceValue}
                choice={decisions[d.key]}
                money={d.key.endsWith(':unitPrice')}
                onChoose={(side) => props.onDecision(d.key, side)}
              />
            ))}
          </div>
        )}
        <p className="mt-3 text-caption text-ink-500">
          Choose a side for each difference. Use Quotation takes the quotation's value when you continue; Use PO entry keeps what you entered.
        </p>
        <p className="mt-1 text-caption text-ink-500">Back without repairing leaves the saved purchase order and its source link unchanged.</p>
      </EditorCard>

      <EditorCard title="Line matches" hint="Matched by reference, not by position">
        <p className="mb-3 text-small text-ink-700">
          Every line keeps its customer line number. Correct any match that follows a different quotation line; a corrected match is saved on the purchase order
          line.
        </p>
        <div className="flex flex-col gap-3">
          {groupEditorLines(state.lines).map((group, gi) => {
            const number = gi + 1;
            if (group.groupKey === '') return lineCard(group.lines[0], String(number));
            return (
              <div key={group.key} className="rounded-lg border border-rule bg-paper-subtle p-3">
                <h3 className="text-small font-semibold text-ink-900">{lineGroupTitle(group)}</h3>
                <p className="mb-2 text-caption text-ink-500">
                  {`Line ${number} · ${plural(group.lines.length, 'sub-item', 'sub-items')}. Each sub-item keeps its own match.`}
                </p>
                <div className="flex flex-col gap-2">{group.lines.map((line, i) => lineCard(line, `${number}.${i + 1}`))}</div>
              </div>
            );
          })}
          {comparison.missing.length > 0 && (
            <>
              <h3 className="text-small font-semibold text-ink-900">On the quotation, not on this purchase order</h3>
              {comparison.missing.map((missing) => {
                const label = sourceLineLabel(missing);
                const acknowledged = acknowledgedMissing.includes(label);
                return (
                  <ReviewLineCard
                    key={label}
                    status="missing"
                    title={`Quotation line ${label} — ${missing.Description ? missing.Description : '(no description)'}`}
                    detail="On the quotation, not on this purchase order"
                    po={<EmptyValueChip />}
                    quotation={`Quotation line ${label} · ${missing.UoM}`}
                    note={acknowledged ? <AcknowledgedBadge /> : undefined}
                    actions={<MissingLineAcknowledgement label={label} checked={acknowledged} onToggle={() => props.onToggleMissing(label)} />}
                  />
                );
              })}
            </>
          )}
        </div>
      </EditorCard>

      {comparison.duplicateLineNumbers.length > 0 && (
        <Notice tone="danger">
          {`Lines ${comparison.duplicateLineNumbers.join(', ')} match the same quotation line. Correct one of the matches before saving.`}
        </Notice>
      )}

      <PurchaseOrderTotalsCard
        totals={evaluation.totals}
        currency={currency}
        ppnBps={state.ppnBps}
        printedTotals={{
          subtotalMinor: source.PrintedSubtotalMinor,
          discountMinor: source.PrintedDiscountMinor,
          ppnMinor: source.PrintedPpnMinor,
          grandTotalMinor: source.PrintedGrandTotalMinor,
        }}
        sourceRevision={source.RevisionNumber}
      />

      <EditorCard title="Totals check" hint="Reference only">
        <dl className="flex flex-col gap-1 text-small">
          <CheckRow label="Quotation printed total" value={formatMoney(currency, source.PrintedGrandTotalMinor ?? 0)} />
          <CheckRow label="This purchase order" value={grand === null ? '—' : formatMoney(currency, grand)} />
          <CheckRow
            label="Difference to the printed document"
            value={evaluation.printedDifferenceMinor === null ? '—' : formatMoney(currency, evaluation.printedDifferenceMinor)}
          />
        </dl>
        <p className="mt-3 text-caption text-ink-500">
          The saved total is calculated from this purchase order's own lines, row discounts and PPN. The quotation's printed total stays here as document
          evidence, not as a target: an accepted price difference or an extra line is explained by the choices above and the acknowledgements. The whole-order
          discount and signed adjustment are retired, so the PO never invents a figure to force the printed total.
        </p>
      </EditorCard>

      {evaluation.blockers.length > 0 && (
        <Notice tone="danger">
          <p className="font-medium">Resolve before saving:</p>
          <ul className="mt-1 list-disc pl-5">
            {evaluation.blockers.map((b, i) => (
              <li key={i}>{b}</li>
            ))}
          </ul>
        </Notice>
      )}

      <div className="flex flex-wrap justify-end gap-2">
        <Button size="sm" onClick={props.onBack}>
          Back without repairing
        </Button>
        <Button size="sm" variant="primary" disabled={!evaluation.canContinue} onClick={props.onContinue}>
          Continue to repair
        </Button>
      </div>
    </div>
  );
}

function CheckRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-baseline justify-between gap-3">
      <dt className="text-ink-700">{label}</dt>
      <dd className="text-right text-ink-900 tnum">{value}</dd>
    </div>
  );
}

// ---------- Final save ----------

export interface FinalSaveStepProps {
  review: backend.PurchaseOrderReviewDTO;
  evaluation: ReviewEvaluation;
  payload: backend.PurchaseOrderUpdateInput;
  currency: CurrencyRow;
  documentConfirmed: boolean;
  onToggleDocumentConfirmed: () => void;
  assignConfirmation: boolean;
  onToggleAssignConfirmation: () => void;
  onBack: () => void;
  onFinalSave: () => void;
  saving: boolean;
  error?: string | null;
}

const orDash = (text: string | null | undefined) => ((text ?? '').trim() === '' ? '—' : (text as string));

export function FinalSaveStep(props: FinalSaveStepProps) {
  const { review, evaluation, payload, currency, documentConfirmed, assignConfirmation, saving, error } = props;
  const order = review.Order;
  const attached = review.DocumentState === 'attached';
  const errorRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error) errorRef.current?.focus();
  }, [error]);
  const grand = evaluation.totals?.grandTotalMinor ?? null;
  const values: [string, string][] = [
    ['Customer PO number', orDash(payload.PONumber)],
    ['Confirmation number', assignConfirmation ? 'Assigned when saved' : 'Not assigned'],
    ['Customer', orDash(order?.CustomerName)],
    ['Quotation', `${order?.QuoteNumber ?? ''} · revision ${order?.SourceRevision ?? 0}`],
    ['Customer PO date', orDash(payload.PODate)],
    ['Received date', orDash(payload.ReceivedDate)],
    ['Requested delivery', orDash(payload.RequestedDeliveryDate)],
    ['Payment terms', orDash(payload.PaymentTerms)],
    ['Incoterms', orDash(payload.Incoterms)],
    ['Lines', String(payload.Items?.length ?? 0)],
    ['Total', grand === null ? '—' : formatMoney(currency, grand)],
    ['Currency', currency.code],
  ];
  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <h1 className="text-title font-semibold text-ink-900">Final save</h1>
        <p className="mt-1 text-caption text-ink-500">One-way: a saved record is read-only</p>
        <p className="mt-2 text-small text-ink-700">
          Saving marks this purchase order as finalized entry data for later documents. It is not a business approval. The details below are the values this save
          will store.
        </p>
        <dl className="mt-4 grid gap-3 sm:grid-cols-2 md:grid-cols-3">
          {values.map(([label, value]) => (
            <div key={label} className="min-w-0">
              <dt className="text-micro font-medium uppercase text-ink-400">{label}</dt>
              <dd className="break-words text-small text-ink-900 tnum">{value}</dd>
            </div>
          ))}
        </dl>
      </Card>

      <EditorCard title="Customer PO PDF" hint="Evidence for this record">
        {attached ? (
          <p className="text-small text-ink-700">The attached customer PO PDF stays with this record.</p>
        ) : (
          <Checkbox label="Confirm saving without the customer PDF" checked={documentConfirmed} onChange={props.onToggleDocumentConfirmed}>
            I confirm this purchase order is saved without its customer PO PDF. You can attach it later from the saved record, without creating a correction; this
            confirmation records that the missing evidence is deliberate rather than silent.
          </Checkbox>
        )}
      </EditorCard>

      <EditorCard title="Confirmation number" hint="Optional">
        <Checkbox label="Assign confirmation number" checked={assignConfirmation} onChange={props.onToggleAssignConfirmation}>
          Assign a confirmation number when this purchase order is saved.
        </Checkbox>
        <p className="mt-2 text-caption text-ink-500">
          This number is a reference for manual submission to the customer system. Kivo does not submit it, and this record is not marked as submitted. Leave the
          option unchecked when the customer does not require one: an unassigned record consumes no number and shows “Not assigned”.
        </p>
      </EditorCard>

      {error && (
        <div ref={errorRef} tabIndex={-1} className="outline-none">
          <Notice tone="danger">{error}</Notice>
        </div>
      )}

      {saving && (
        <div role="status" aria-live="polite" className="flex flex-col gap-2 text-small text-ink-700">
          Saving purchase order…
          <div className="relative h-1 overflow-hidden rounded-full bg-accent-50 motion-reduce:bg-accent-500/40">
            <div className="absolute inset-0 animate-final-save-sweep bg-accent-500 motion-reduce:hidden" />
          </div>
        </div>
      )}

      <div className="flex flex-wrap justify-end gap-2">
        <Button size="sm" aria-label="Back to editor" disabled={saving} onClick={props.onBack}>
          Back
        </Button>
        <Button size="sm" variant="primary" disabled={saving || (!attached && !documentConfirmed)} onClick={props.onFinalSave}>
          {saving ? 'Saving…' : 'Final save'}
        </Button>
      </div>
    </div>
  );
}
