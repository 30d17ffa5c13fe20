// Moving a saved purchase order to another issued quotation revision: the flow's state and
// its changes, the reason rule, the write input and the words for what the service answered.
// Nothing here calls the service; the flow component does, once the administrator confirms.
import { backend } from '../../../bindings/models';
import { errorText } from '../../../lib/error-text';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import { evaluateReview, sourceLineLabel, type ReviewChoice, type ReviewDecisions, type ReviewEvaluation } from '../comparison';
import { orderToEditorState, purchaseOrderEditorReducer, type PurchaseOrderEditorState } from '../editor/editor-state';
import { codePointLength, trimUnicodeSpace } from '../numbers';
import { conflictWriterName, confirmationNumberOf, formatServiceTimestamp } from '../record-text';
import { classifyWriteResult, buildPurchaseOrderUpdateInput, maxTextLength } from '../editor/write-input';

type SourceLine = backend.PurchaseOrderSourceLineDTO;

export const repairReasonLimit = maxTextLength;

// ---------- Reason ----------

export function repairReasonError(reason: string): string | null {
  const text = trimUnicodeSpace(reason);
  if (text === '') return 'A source repair needs a reason.';
  if (codePointLength(text) > repairReasonLimit) return 'A source repair reason must be 500 characters or fewer.';
  return null;
}

/** What the reason box keeps of typed or pasted text: at most 500 characters, never half of one. */
export function clipRepairReason(text: string): string {
  const points = Array.from(text);
  return points.length <= repairReasonLimit ? text : points.slice(0, repairReasonLimit).join('');
}

// ---------- Flow state ----------

export type SourceRepairStep = 'review' | 'confirm';

export interface SourceRepairState {
  editor: PurchaseOrderEditorState;
  step: SourceRepairStep;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  reason: string;
  saving: boolean;
  error: string | null;
  /** A version conflict was met: the record changed underneath and must be reloaded. */
  stale: boolean;
}

export function initialSourceRepairState(review: backend.PurchaseOrderReviewDTO, currency: CurrencyRow): SourceRepairState {
  return {
    editor: orderToEditorState(review.Order, currency),
    step: 'review',
    decisions: {},
    acknowledgedMissing: [],
    acknowledgedExtra: [],
    reason: '',
    saving: false,
    error: null,
    stale: false,
  };
}

/** The write's answer in the flow's terms. */
export type RepairOutcome =
  | { kind: 'repaired'; order: backend.PurchaseOrderDTO }
  | { kind: 'conflict'; error: string }
  | { kind: 'refused'; error: string };

export type SourceRepairAction =
  | { type: 'decided'; key: string; choice: ReviewChoice }
  | { type: 'missingToggled'; label: string }
  | { type: 'extraToggled'; lineNumber: number }
  | { type: 'matchChanged'; lineKey: number; source: SourceLine | null }
  | { type: 'reasonChanged'; reason: string }
  | { type: 'continued'; evaluation: Pick<ReviewEvaluation, 'canContinue'> }
  | { type: 'back' }
  | { type: 'prepareFailed'; error: string }
  | { type: 'saveStarted' }
  | { type: 'saveFinished'; outcome: RepairOutcome };

/** Actions that change what the repair would store, and so leave unsaved work behind. */
export const recordsChoice = (action: SourceRepairAction) =>
  action.type === 'decided' ||
  action.type === 'missingToggled' ||
  action.type === 'extraToggled' ||
  action.type === 'matchChanged' ||
  action.type === 'reasonChanged';

const toggled = <T>(list: readonly T[], value: T) => (list.includes(value) ? list.filter((v) => v !== value) : [...list, value]);

/** Returns the same state object when an action changes nothing. */
export function sourceRepairReducer(state: SourceRepairState, action: SourceRepairAction): SourceRepairState {
  switch (action.type) {
    case 'decided':
      if (state.decisions[action.key] === action.choice) return state;
      return { ...state, decisions: { ...state.decisions, [action.key]: action.choice } };
    case 'missingToggled':
      return { ...state, acknowledgedMissing: toggled(state.acknowledgedMissing, action.label) };
    case 'extraToggled':
      return { ...state, acknowledgedExtra: toggled(state.acknowledgedExtra, action.lineNumber) };
    case 'matchChanged': {
      const line = state.editor.lines.find((l) => l.key === action.lineKey);
      if (!line) return state;
      const itemNo = action.source ? action.source.QuotationItemNo : null;
      const subNo = action.source ? (action.source.QuotationSubNo ?? null) : null;
      if (line.quotationItemNo === itemNo && (line.quotationSubNo ?? null) === subNo) return state;
      const editor = purchaseOrderEditorReducer(state.editor, {
        type: 'lineChanged',
        key: action.lineKey,
        patch: { quotationItemNo: itemNo, quotationSubNo: subNo },
      });
      return { ...state, editor };
    }
    case 'reasonChanged': {
      const reason = clipRepairReason(action.reason);
      return reason === state.reason ? state : { ...state, reason };
    }
    case 'continued':
      if (state.step !== 'review' || !action.evaluation.canContinue) return state;
      return { ...state, step: 'confirm' };
    case 'back':
      if (state.step !== 'confirm' || state.saving) return state;
      return { ...state, step: 'review' };
    case 'prepareFailed':
      return { ...state, error: action.error };
    case 'saveStarted':
      return { ...state, saving: true, error: null };
    case 'saveFinished': {
      const { outcome } = action;
      if (outcome.kind === 'repaired') return { ...state, saving: false, error: null };
      return { ...state, saving: false, error: outcome.error, stale: state.stale || outcome.kind === 'conflict' };
    }
  }
}

// ---------- Customer change ----------

export function changesCustomer(review: backend.PurchaseOrderReviewDTO): boolean {
  return (review.Source.CustomerID ?? 0) !== (review.Order.CustomerID ?? 0);
}

/** The service refuses to carry a customer's numbered record over to another customer. */
export function numberedCustomerChange(review: backend.PurchaseOrderReviewDTO): boolean {
  return changesCustomer(review) && confirmationNumberOf(review.Order) !== '';
}

export function canSaveRepair(state: SourceRepairState, review: backend.PurchaseOrderReviewDTO): boolean {
  return !state.saving && !state.stale && repairReasonError(state.reason) === null && !numberedCustomerChange(review);
}

// ---------- Write input ----------

export interface SourceRepairInputArgs {
  state: PurchaseOrderEditorState;
  review: backend.PurchaseOrderReviewDTO;
  currency: CurrencyRow;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  reason: string;
}

export function buildSourceRepairInput(args: SourceRepairInputArgs): { input: backend.PurchaseOrderSourceRepairInput | null; error: string | null } {
  const { state, review, currency, decisions } = args;
  const reasonError = repairReasonError(args.reason);
  if (reasonError !== null) return { input: null, error: reasonError };
  const evaluation = evaluateReview(state, review.Source, currency, decisions, args.acknowledgedMissing, args.acknowledgedExtra);
  if (!evaluation.canContinue) {
    return { input: null, error: evaluation.blockers[0] || 'Resolve every difference before repairing the source.' };
  }
  const update = buildPurchaseOrderUpdateInput(evaluation.applied, currency);
  if (update.input === null) return { input: null, error: update.error || 'The purchase order is incomplete.' };

  const { comparison } = evaluation;
  const input = new backend.PurchaseOrderSourceRepairInput({
    ...update.input,
    ID: review.Order.ID,
    TargetQuotationID: review.Source.QuotationID,
    TargetRevisionNumber: review.Source.RevisionNumber,
    Reason: trimUnicodeSpace(args.reason),
    Decisions: comparison.differences.map((d) => new backend.PurchaseOrderDecisionInput({ Key: d.key, Choice: decisions[d.key] })),
    AcknowledgedMissing: comparison.missing.map(sourceLineLabel),
    AcknowledgedExtra: [...comparison.extraLineNumbers],
    ExpectedVersion: review.Order.Version,
  });
  return { input, error: null };
}

// ---------- The service's answer ----------

export function repairConflictMessage(conflict: backend.PurchaseOrderConflictDTO): string {
  const at = formatServiceTimestamp(conflict.UpdatedAt ?? '');
  return `${conflictWriterName(conflict)} saved version ${conflict.CurrentVersion}${at === '' ? '' : ` at ${at}`}. The repair was not applied; reload the purchase order and review the new source again.`;
}

export function repairOutcome(result: backend.PurchaseOrderWriteResult | null | undefined): RepairOutcome {
  const outcome = classifyWriteResult(result);
  if (outcome.kind === 'saved') return { kind: 'repaired', order: outcome.order };
  if (outcome.kind === 'conflict') return { kind: 'conflict', error: repairConflictMessage(outcome.conflict) };
  return { kind: 'refused', error: 'The repair was not applied. Reload the purchase order and try again.' };
}

export function repairFailureOutcome(failure: unknown): RepairOutcome {
  return { kind: 'refused', error: errorText(failure, 'The source repair failed. Try again.') };
}

// ---------- Texts ----------

export function repairProgressLabel(order: backend.PurchaseOrderDTO): string {
  return order.SourceMissing ? 'Linking…' : 'Repairing…';
}

export function linkSideText(quoteNumber: string, revision: number): string {
  return `Quotation ${quoteNumber} · revision ${revision}`;
}

export function choiceCountHint(count: number): string {
  return `${count} ${count === 1 ? 'choice' : 'choices'}`;
}

/** One line per difference: what the repair keeps or takes from the quotation. */
export function storedValueEntries(evaluation: Pick<ReviewEvaluation, 'comparison' | 'decisions'>): string[] {
  return evaluation.comparison.differences.map((d) => {
    const choice =
      evaluation.decisions[d.key] === 'quotation' ? `Used Quotation (${d.sourceValue === '' ? 'empty' : d.sourceValue})` : 'Kept PO entry';
    return `${d.label}: ${choice}`;
  });
}

export function calculatedTotalText(evaluation: Pick<ReviewEvaluation, 'totals'>, currency: CurrencyRow): string {
  return evaluation.totals ? formatMoney(currency, evaluation.totals.grandTotalMinor) : '—';
}

export function acknowledgedMissingText(labels: readonly string[]): string {
  return labels.length === 0 ? 'None' : labels.map((l) => `Quotation line ${l}`).join(', ');
}

export function acknowledgedExtraText(lineNumbers: readonly number[]): string {
  return lineNumbers.length === 0 ? 'None' : lineNumbers.map((n) => `Line ${n}`).join(', ');
}

export function confirmationNumberNote(confirmationNumber: string | null | undefined): string {
  const number = (confirmationNumber ?? '').trim();
  return number === '' ? 'Not assigned' : `${number} — kept unchanged by a same-customer repair.`;
}
