// The last look before a final save: what will be written, and the two confirmations it needs.
import { useEffect, useRef } from 'react';
import type { backend } from '../../../bindings/models';
import { Button, Card, Notice } from '../../../components';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import type { ReviewEvaluation } from '../comparison';
import { EditorCard } from './editor-cards';
import { Checkbox } from './review-parts';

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
