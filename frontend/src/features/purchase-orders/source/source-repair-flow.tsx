// An administrator moves a saved purchase order to another issued quotation revision: first
// the difference review against the new revision, then a confirmation with a reason. Nothing
// is written until the confirmation; the service repeats every check and has the last word.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { backend } from '../../../bindings/models';
import { RepairPurchaseOrderSource } from '../../../bindings/quotation';
import { Badge, Button, Card, Notice, cx, inputClass } from '../../../components';
import type { CurrencyRow } from '../../../lib/money';
import { evaluateReview, type ReviewEvaluation } from '../comparison';
import { EditorCard } from '../editor/editor-cards';
import { PurchaseOrderReviewStep } from '../editor/review-step';
import { repairActionLabel } from '../record/saved-record';
import {
  acknowledgedExtraText,
  acknowledgedMissingText,
  buildSourceRepairInput,
  calculatedTotalText,
  canSaveRepair,
  changesCustomer,
  choiceCountHint,
  confirmationNumberNote,
  initialSourceRepairState,
  linkSideText,
  numberedCustomerChange,
  recordsChoice,
  repairFailureOutcome,
  repairOutcome,
  repairProgressLabel,
  repairReasonError,
  sourceRepairReducer,
  storedValueEntries,
  type RepairOutcome,
  type SourceRepairAction,
  type SourceRepairState,
} from './source-repair';

// ---------- Link change card ----------

export interface SourceLinkChangeCardProps {
  review: backend.PurchaseOrderReviewDTO;
  confirmationNumber: string | null | undefined;
}

function LinkSide({ label, quoteNumber, revision, customer }: { label: string; quoteNumber: string; revision: number; customer: string }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-0.5 rounded-lg border border-rule p-3">
      <span className="text-caption font-medium text-ink-500">{label}</span>
      <span className="text-small font-medium text-ink-900 tnum">{linkSideText(quoteNumber, revision)}</span>
      <span className="text-small text-ink-700">{customer}</span>
    </div>
  );
}

export function SourceLinkChangeCard({ review, confirmationNumber }: SourceLinkChangeCardProps) {
  const { Order: order, Source: source } = review;
  const numbered = (confirmationNumber ?? '').trim() !== '';
  const customerChange = changesCustomer(review);
  return (
    <EditorCard title="Source link change" hint="Old link → new link">
      <div className="flex flex-col items-stretch gap-2 sm:flex-row sm:items-center">
        <LinkSide
          label={order.SourceMissing ? 'Former source (deleted)' : 'Current source'}
          quoteNumber={order.QuoteNumber}
          revision={order.SourceRevision}
          customer={order.CustomerName}
        />
        <span aria-hidden="true" className="self-center text-ink-400">
          →
        </span>
        <LinkSide label="New source" quoteNumber={source.QuoteNumber} revision={source.RevisionNumber} customer={source.CustomerName} />
      </div>
      {order.SourceMissing && (
        <p className="mt-3 text-small text-ink-700">
          The record keeps its current values and its confirmation number as the starting point. The new revision is compared with those values exactly as a final
          save compares them.
        </p>
      )}
      <p className="mt-3 text-small text-ink-700">
        {'Confirmation number: '}
        <span className="tnum">{confirmationNumberNote(confirmationNumber)}</span>
      </p>
      {customerChange && (
        <p className="mt-2 text-small text-ink-700">
          <span className="font-medium">Customer change: </span>
          the record follows another customer's revision. The new customer name and billing address are taken from that revision; every other recorded detail stays
          as it is.
        </p>
      )}
      {customerChange && numbered && (
        <Notice tone="danger" className="mt-3">
          This record has an assigned confirmation number, which carries the current customer's code. Moving it to another customer is refused; choose a revision of
          the same customer.
        </Notice>
      )}
    </EditorCard>
  );
}

// ---------- Confirmation step ----------

export interface SourceRepairConfirmStepProps {
  review: backend.PurchaseOrderReviewDTO;
  evaluation: ReviewEvaluation;
  currency: CurrencyRow;
  reason: string;
  onReasonChange: (reason: string) => void;
  onBack: () => void;
  onSave: () => void;
  saving: boolean;
  stale?: boolean;
  error: string | null;
  acknowledgedMissing?: readonly string[];
  acknowledgedExtra?: readonly number[];
}

export function SourceRepairConfirmStep(props: SourceRepairConfirmStepProps) {
  const { review, evaluation, currency, reason, saving, stale = false, error, acknowledgedMissing = [], acknowledgedExtra = [] } = props;
  const order = review.Order;
  const reasonId = useId();
  const reasonProblem = repairReasonError(reason);
  const entries = storedValueEntries(evaluation);
  const blocked = saving || stale || reasonProblem !== null || numberedCustomerChange(review);
  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="flex flex-wrap items-center gap-2">
          <h1 className="text-title font-semibold text-ink-900">Confirm the source repair</h1>
          <Badge tone="accent">Source repair</Badge>
        </div>
        <p className="mt-1 text-caption text-ink-500">Admin action</p>
        <p className="mt-2 text-small text-ink-700">
          This replaces the saved record's source link. The previous values, the old and new link and every choice below are kept in the correction history.
        </p>
      </Card>

      {order.SourceMissing && <Notice tone="info">The quotation this record followed was deleted. Its current values are the starting point.</Notice>}

      <SourceLinkChangeCard review={review} confirmationNumber={order.ConfirmationNumber} />

      <EditorCard title="Values this repair stores" hint={choiceCountHint(entries.length)}>
        {entries.length === 0 ? (
          <p className="text-small text-ink-700">Every compared value matches the new revision.</p>
        ) : (
          <ul className="flex flex-col gap-1 text-small text-ink-900">
            {entries.map((entry, i) => (
              <li key={i}>{entry}</li>
            ))}
          </ul>
        )}
        <dl className="mt-3 flex flex-col gap-1 text-small">
          <div className="flex gap-2">
            <dt className="text-ink-500">Calculated total: </dt>
            <dd className="text-ink-900 tnum">{calculatedTotalText(evaluation, currency)}</dd>
          </div>
          <div className="flex gap-2">
            <dt className="text-ink-500">Acknowledged omissions: </dt>
            <dd className="text-ink-900">{acknowledgedMissingText(acknowledgedMissing)}</dd>
          </div>
          <div className="flex gap-2">
            <dt className="text-ink-500">Acknowledged extra lines:</dt>
            <dd className="text-ink-900">{acknowledgedExtraText(acknowledgedExtra)}</dd>
          </div>
        </dl>
      </EditorCard>

      <Card className="p-5">
        <label htmlFor={reasonId} className="text-small font-medium text-ink-900">
          Reason for repairing the source link
        </label>
        <p className="mt-0.5 text-caption text-ink-500">
          Required. The operation, who performed it, and the old and new source are shown in the correction history.
        </p>
        <textarea
          id={reasonId}
          rows={3}
          value={reason}
          disabled={saving}
          aria-invalid={reasonProblem !== null}
          onChange={(e) => props.onReasonChange(e.target.value)}
          className={cx(inputClass, 'mt-2 resize-none')}
        />
        {reasonProblem !== null && (
          <p role="alert" className="mt-1 text-caption text-danger-700">
            {reasonProblem}
          </p>
        )}
      </Card>

      {error && <Notice tone="danger">{error}</Notice>}

      <div className="flex flex-wrap justify-end gap-2">
        <Button size="sm" aria-label="Back to the differences" disabled={saving} onClick={props.onBack}>
          Back
        </Button>
        <Button size="sm" variant="primary" disabled={blocked} onClick={props.onSave}>
          {saving ? repairProgressLabel(order) : repairActionLabel(order)}
        </Button>
      </div>
    </div>
  );
}

// ---------- The flow ----------

export interface SourceRepairFlowProps {
  review: backend.PurchaseOrderReviewDTO;
  currency: CurrencyRow;
  onCancel: () => void;
  onRepaired: (order: backend.PurchaseOrderDTO) => void;
  onDirtyChange?: (dirty: boolean) => void;
}

export function SourceRepairFlow({ review, currency, onCancel, onRepaired, onDirtyChange }: SourceRepairFlowProps) {
  const [state, setState] = useState<SourceRepairState>(() => initialSourceRepairState(review, currency));
  const live = useRef(state);
  live.current = state;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const act = (action: SourceRepairAction) => {
    const next = sourceRepairReducer(live.current, action);
    if (next === live.current) return;
    live.current = next;
    setState(next);
    if (recordsChoice(action)) onDirtyChange?.(true);
  };

  const { editor, decisions, acknowledgedMissing, acknowledgedExtra } = state;
  const evaluation = useMemo(
    () => evaluateReview(editor, review.Source, currency, decisions, acknowledgedMissing, acknowledgedExtra),
    [editor, review.Source, currency, decisions, acknowledgedMissing, acknowledgedExtra],
  );

  const save = async () => {
    const current = live.current;
    if (!canSaveRepair(current, review)) return;
    const built = buildSourceRepairInput({
      state: current.editor,
      review,
      currency,
      decisions: current.decisions,
      acknowledgedMissing: current.acknowledgedMissing,
      acknowledgedExtra: current.acknowledgedExtra,
      reason: current.reason,
    });
    if (built.input === null) {
      act({ type: 'prepareFailed', error: built.error || 'The repair could not be prepared.' });
      return;
    }
    act({ type: 'saveStarted' });
    let outcome: RepairOutcome;
    try {
      outcome = repairOutcome(await RepairPurchaseOrderSource(built.input));
    } catch (failure) {
      outcome = repairFailureOutcome(failure);
    }
    // The flow was left while the write ran: the workspace has already moved on.
    if (!mounted.current) return;
    act({ type: 'saveFinished', outcome });
    if (outcome.kind === 'repaired') {
      onDirtyChange?.(false);
      onRepaired(outcome.order);
    }
  };

  if (state.step === 'confirm') {
    return (
      <SourceRepairConfirmStep
        review={review}
        evaluation={evaluation}
        currency={currency}
        reason={state.reason}
        onReasonChange={(reason) => act({ type: 'reasonChanged', reason })}
        onBack={() => act({ type: 'back' })}
        onSave={() => void save()}
        saving={state.saving}
        stale={state.stale}
        error={state.error}
        acknowledgedMissing={acknowledgedMissing}
        acknowledgedExtra={acknowledgedExtra}
      />
    );
  }

  return (
    <div className="flex flex-col gap-4">
      {review.Order.SourceMissing && (
        <Notice tone="info">
          The quotation this record followed was deleted. Linking a new quotation starts from the record's current values and repeats the difference review; the
          confirmation number is kept for a same-customer link.
        </Notice>
      )}
      <SourceLinkChangeCard review={review} confirmationNumber={review.Order.ConfirmationNumber} />
      <PurchaseOrderReviewStep
        state={editor}
        source={review.Source}
        currency={currency}
        quoteNumber={review.Source.QuoteNumber}
        decisions={decisions}
        acknowledgedMissing={acknowledgedMissing}
        acknowledgedExtra={acknowledgedExtra}
        onDecision={(key, choice) => act({ type: 'decided', key, choice })}
        onToggleMissing={(label) => act({ type: 'missingToggled', label })}
        onToggleExtra={(lineNumber) => act({ type: 'extraToggled', lineNumber })}
        onMatchChange={(lineKey, source) => act({ type: 'matchChanged', lineKey, source })}
        onBack={onCancel}
        onContinue={() => act({ type: 'continued', evaluation })}
      />
      <p className="text-caption text-ink-500">The reason is required on the next step; nothing is written yet.</p>
    </div>
  );
}
