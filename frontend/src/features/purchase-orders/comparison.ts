// Comparing what was entered with the quotation revision the order follows. The page
// only pre-checks: the service's final gate decides, but the same differences, keys and
// refusals are found here first so the user can settle them before sending.
import { backend } from '../../bindings/models';
import type { CurrencyRow } from '../../lib/money';
import type { PurchaseOrderEditorLine, PurchaseOrderEditorState, SourceState } from './editor/editor-state';
import { formatLinePrice, formatQuantityScaled, parseDiscountPercent, parseLinePrice, parseQuantityScaled, trimUnicodeSpace } from './numbers';
import { conflictWriterName, formatServiceTimestamp } from './record-text';
import { calculatePurchaseOrderTotals, type PurchaseOrderTotals } from './totals';
import { buildPurchaseOrderUpdateInput } from './editor/write-input';

type SourceLine = backend.PurchaseOrderSourceLineDTO;

export type ReviewChoice = 'po' | 'quotation';
export type ReviewDecisions = Readonly<Record<string, ReviewChoice>>;

export interface MatchedLine {
  line: PurchaseOrderEditorLine;
  lineNumber: number;
  source: SourceLine;
}

export interface SourceDifference {
  key: string;
  label: string;
  poValue: string;
  sourceValue: string;
}

export interface SourceSuggestion {
  lineKey: number;
  lineNumber: number;
  source: SourceLine;
  score: number;
}

export interface SourceComparisonResult {
  matched: MatchedLine[];
  missing: SourceLine[];
  extraLineNumbers: number[];
  duplicateLineNumbers: number[];
  differences: SourceDifference[];
  suggestions: SourceSuggestion[];
  blocking: string[];
}

// ---------- Labels ----------

export function quotationLineLabel(itemNo: number, subNo?: number | null): string {
  return subNo === null || subNo === undefined ? String(itemNo) : `${itemNo}.${subNo}`;
}

export function sourceLineLabel(line: SourceLine): string {
  return line.LineLabel ? line.LineLabel : quotationLineLabel(line.QuotationItemNo, line.QuotationSubNo);
}

export function lineQuotationRef(line: Pick<PurchaseOrderEditorLine, 'quotationItemNo' | 'quotationSubNo'>): string | null {
  if (line.quotationItemNo === null || line.quotationItemNo === undefined) return null;
  return quotationLineLabel(line.quotationItemNo, line.quotationSubNo);
}

export function discountText(enabled: boolean, percent: number): string {
  return enabled ? `${percent}%` : 'None';
}

export function sourceLineOptionLabel(line: SourceLine): string {
  return `${sourceLineLabel(line)} — ${line.Description || '(no description)'}`;
}

export function isSavedOrder(order: Pick<backend.PurchaseOrderDTO, 'State'>): boolean {
  return order.State === 'saved';
}

const normalized = (text: string) => trimUnicodeSpace(text ?? '').toLocaleLowerCase();

// ---------- Comparison ----------

export function compareWithSource(state: PurchaseOrderEditorState, source: backend.PurchaseOrderSourceDTO, currency: CurrencyRow): SourceComparisonResult {
  const sourceLines = source.Lines ?? [];
  const byLabel = new Map<string, SourceLine>();
  for (const line of sourceLines) byLabel.set(sourceLineLabel(line), line);

  const result: SourceComparisonResult = {
    matched: [],
    missing: [],
    extraLineNumbers: [],
    duplicateLineNumbers: [],
    differences: [],
    suggestions: [],
    blocking: [],
  };
  const differ = (key: string, label: string, poValue: string, sourceValue: string) => {
    if (poValue !== sourceValue) result.differences.push({ key, label, poValue, sourceValue });
  };

  differ('header:paymentTerms', 'Payment terms', trimUnicodeSpace(state.header.paymentTerms), trimUnicodeSpace(source.PaymentTerms ?? ''));
  differ('header:incoterms', 'Incoterms', trimUnicodeSpace(state.header.incoterms), trimUnicodeSpace(source.Incoterms ?? ''));

  const used = new Set<string>();
  const extras: { line: PurchaseOrderEditorLine; n: number }[] = [];
  state.lines.forEach((line, i) => {
    const n = i + 1;
    const ref = lineQuotationRef(line);
    const match = ref === null ? undefined : byLabel.get(ref);
    if (ref === null || match === undefined) {
      result.extraLineNumbers.push(n);
      extras.push({ line, n });
      return;
    }
    if (used.has(ref)) {
      result.duplicateLineNumbers.push(n);
      return;
    }
    used.add(ref);
    result.matched.push({ line, lineNumber: n, source: match });

    differ(`line:${n}:description`, `Line ${n} description`, trimUnicodeSpace(line.description), trimUnicodeSpace(match.Description ?? ''));
    differ(`line:${n}:uom`, `Line ${n} unit of measure`, trimUnicodeSpace(line.uom), trimUnicodeSpace(match.UoM ?? ''));
    const quantity = parseQuantityScaled(line.quantity);
    if (quantity === null) result.blocking.push(`Line ${n}: quantity must be positive with up to 4 decimal places.`);
    else differ(`line:${n}:quantity`, `Line ${n} quantity`, formatQuantityScaled(quantity), formatQuantityScaled(match.QuantityScaled));
    const price = parseLinePrice(currency, line.unitPrice);
    if (price === null) result.blocking.push(`Line ${n}: unit price must be a nonnegative amount.`);
    else differ(`line:${n}:unitPrice`, `Line ${n} unit price`, formatLinePrice(currency, price), formatLinePrice(currency, match.UnitPriceMinor));
    const percent = parseDiscountPercent(line.discountPercent);
    if (percent === null) result.blocking.push(`Line ${n}: discount must be between 0 and 100.`);
    else {
      differ(
        `line:${n}:discount`,
        `Line ${n} discount`,
        discountText(line.discountEnabled, line.discountEnabled ? percent : 0),
        discountText(match.DiscountEnabled, match.DiscountPercent),
      );
    }
  });

  result.missing = sourceLines.filter((line) => !used.has(sourceLineLabel(line)));
  for (const { line, n } of extras) {
    const found = suggestSourceMatch(line, result.missing, currency);
    if (found) result.suggestions.push({ lineKey: line.key, lineNumber: n, source: found.source, score: found.score });
  }
  return result;
}

/** The quotation line an unmatched entered line most likely answers, or null below 3 points. */
export function suggestSourceMatch(
  line: PurchaseOrderEditorLine,
  candidates: readonly SourceLine[],
  currency: CurrencyRow,
): { source: SourceLine; score: number } | null {
  const price = parseLinePrice(currency, line.unitPrice);
  const quantity = parseQuantityScaled(line.quantity);
  const description = normalized(line.description);
  const unit = normalized(line.uom);
  let best: { source: SourceLine; score: number } | null = null;
  for (const candidate of candidates) {
    let score = 0;
    const theirs = normalized(candidate.Description);
    if (description !== '' && theirs !== '') {
      if (description === theirs) score += 5;
      else if (description.includes(theirs) || theirs.includes(description)) score += 3;
    }
    const samePrice = price !== null && price === candidate.UnitPriceMinor;
    const sameQuantity = quantity !== null && quantity === candidate.QuantityScaled;
    const sameUnit = unit !== '' && unit === normalized(candidate.UoM);
    if (samePrice && sameQuantity && sameUnit) score += 4;
    else if (samePrice) score += 1 + (sameQuantity ? 1 : 0) + (sameUnit ? 1 : 0);
    if (score >= 3 && (best === null || score > best.score)) best = { source: candidate, score };
  }
  return best;
}

export interface KeptDecisions {
  decisions: Record<string, ReviewChoice>;
  acknowledgedMissing: string[];
  acknowledgedExtra: number[];
}

/** Keeps every entered value; used where the choices are recorded in the reconciliation session instead. */
export function keepEnteredDecisions(comparison: SourceComparisonResult): KeptDecisions {
  const decisions: Record<string, ReviewChoice> = {};
  for (const d of comparison.differences) decisions[d.key] = 'po';
  return {
    decisions,
    acknowledgedMissing: comparison.missing.map(sourceLineLabel),
    acknowledgedExtra: [...comparison.extraLineNumbers],
  };
}

const LINE_KEY = /^line:(\d+):(description|quantity|uom|unitPrice|discount)$/;

export function applyReviewDecisions(
  state: PurchaseOrderEditorState,
  source: backend.PurchaseOrderSourceDTO,
  comparison: SourceComparisonResult,
  decisions: ReviewDecisions,
  currency: CurrencyRow,
): PurchaseOrderEditorState {
  const header = { ...state.header };
  const lines = state.lines.map((line) => ({ ...line, descriptionLines: [...line.descriptionLines] }));
  for (const difference of comparison.differences) {
    if (decisions[difference.key] !== 'quotation') continue;
    if (difference.key === 'header:paymentTerms') {
      header.paymentTerms = source.PaymentTerms ?? '';
      continue;
    }
    if (difference.key === 'header:incoterms') {
      header.incoterms = source.Incoterms ?? '';
      continue;
    }
    const m = LINE_KEY.exec(difference.key);
    if (!m) continue;
    const n = Number(m[1]);
    const match = comparison.matched.find((entry) => entry.lineNumber === n);
    const line = lines[n - 1];
    if (!match || !line) continue;
    const from = match.source;
    switch (m[2]) {
      case 'description':
        line.description = from.Description ?? '';
        break;
      case 'quantity':
        line.quantity = formatQuantityScaled(from.QuantityScaled);
        break;
      case 'uom':
        line.uom = from.UoM ?? '';
        break;
      case 'unitPrice':
        line.unitPrice = formatLinePrice(currency, from.UnitPriceMinor);
        break;
      case 'discount':
        line.discountEnabled = from.DiscountEnabled;
        line.discountPercent = String(from.DiscountPercent);
        break;
    }
  }
  return { ...state, header, lines };
}

// ---------- Evaluation ----------

export interface ReviewEvaluation {
  comparison: SourceComparisonResult;
  applied: PurchaseOrderEditorState;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  totals: PurchaseOrderTotals | null;
  calculationError: string | null;
  printedDifferenceMinor: bigint | null;
  blockers: string[];
  canContinue: boolean;
}

export function evaluateReview(
  state: PurchaseOrderEditorState,
  source: backend.PurchaseOrderSourceDTO,
  currency: CurrencyRow,
  decisions: ReviewDecisions,
  acknowledgedMissing: readonly string[],
  acknowledgedExtra: readonly number[],
): ReviewEvaluation {
  const comparison = compareWithSource(state, source, currency);
  const blockers = [...comparison.blocking];
  if (state.currency !== source.Currency) {
    blockers.push(
      `The purchase order is in ${state.currency} but its quotation revision is in ${source.Currency}. Amounts in different currencies are never compared.`,
    );
  }
  for (const d of comparison.differences) {
    if (decisions[d.key] !== 'po' && decisions[d.key] !== 'quotation') blockers.push(`${d.label} still differs and needs a choice.`);
  }
  for (const n of comparison.duplicateLineNumbers) blockers.push(`Line ${n} matches a quotation line another line already uses.`);
  for (const line of comparison.missing) {
    const label = sourceLineLabel(line);
    if (!acknowledgedMissing.includes(label)) blockers.push(`Quotation line ${label} is not on this purchase order. Acknowledge the omission.`);
  }
  const labels = new Set((source.Lines ?? []).map(sourceLineLabel));
  for (const n of comparison.extraLineNumbers) {
    const ref = lineQuotationRef(state.lines[n - 1]);
    if (ref !== null && !labels.has(ref)) {
      blockers.push(`Line ${n} names quotation line ${ref}, which does not exist. Correct the match to finalize.`);
    } else if (!acknowledgedExtra.includes(n)) {
      blockers.push(`Line ${n} has no quotation match. Acknowledge it as an extra line.`);
    }
  }

  const applied = applyReviewDecisions(state, source, comparison, decisions, currency);
  for (const d of compareWithSource(applied, source, currency).differences) {
    if (decisions[d.key] === 'quotation') blockers.push(`${d.label} chose the quotation but still differs.`);
  }

  const { totals, error } = calculatePurchaseOrderTotals(applied, currency);
  if (error !== null) blockers.push(error);
  const printedDifferenceMinor = totals ? BigInt(source.PrintedGrandTotalMinor ?? 0) - totals.grandTotalMinor : null;
  return {
    comparison,
    applied,
    decisions,
    acknowledgedMissing,
    acknowledgedExtra,
    totals,
    calculationError: error,
    printedDifferenceMinor,
    blockers,
    canContinue: blockers.length === 0,
  };
}

// ---------- Write inputs ----------

function decisionInputs(comparison: SourceComparisonResult, decisions: ReviewDecisions): backend.PurchaseOrderDecisionInput[] {
  return comparison.differences.map((d) => new backend.PurchaseOrderDecisionInput({ Key: d.key, Choice: decisions[d.key] }));
}

export interface FinalizeArgs {
  state: PurchaseOrderEditorState;
  source: backend.PurchaseOrderSourceDTO;
  currency: CurrencyRow;
  /** `attached` when the order has an active customer PO PDF. */
  documentState: string;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  absenceConfirmed: boolean;
  assignConfirmationNumber?: boolean;
}

export function buildFinalizeInput(args: FinalizeArgs): { input: backend.PurchaseOrderFinalizeInput | null; error: string | null } {
  const { state, source, currency, documentState, decisions, absenceConfirmed } = args;
  if (trimUnicodeSpace(state.header.poNumber) === '') {
    return { input: null, error: 'A customer PO number is required before the PO can be saved.' };
  }
  const attached = documentState === 'attached';
  if (!attached && !absenceConfirmed) {
    return { input: null, error: 'Confirm that this purchase order is saved without its customer PDF.' };
  }
  const evaluation = evaluateReview(state, source, currency, decisions, args.acknowledgedMissing, args.acknowledgedExtra);
  if (!evaluation.canContinue) {
    return { input: null, error: evaluation.blockers[0] || 'Resolve every difference before the final save.' };
  }
  const update = buildPurchaseOrderUpdateInput(evaluation.applied, currency);
  if (update.input === null) return { input: null, error: update.error || 'The purchase order is incomplete.' };

  const { comparison } = evaluation;
  const input = new backend.PurchaseOrderFinalizeInput({
    ...update.input,
    Decisions: decisionInputs(comparison, decisions),
    AcknowledgedMissing: comparison.missing.map(sourceLineLabel),
    AcknowledgedExtra: [...comparison.extraLineNumbers],
    DocumentConfirmed: !attached && absenceConfirmed,
    AssignConfirmationNumber: args.assignConfirmationNumber ?? false,
    ExpectedVersion: state.version,
    Overwrite: false,
  });
  return { input, error: null };
}

export function taxChoiceError(review: Pick<backend.PurchaseOrderDraftLinkReviewDTO, 'TaxChoiceRequired'>, choice: string): string | null {
  if (choice !== '' && choice !== 'keep' && choice !== 'source') return "Choose whether to keep the draft's tax basis or use the quotation's.";
  if (review.TaxChoiceRequired && choice === '') return "Choose whether to keep this purchase order's tax basis or use the quotation revision's.";
  return null;
}

export interface DraftLinkArgs {
  state: PurchaseOrderEditorState;
  review: backend.PurchaseOrderDraftLinkReviewDTO;
  currency: CurrencyRow;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  /** `keep`, `source`, or empty while none was chosen. */
  taxChoice: string;
}

export interface DraftLinkInputResult {
  update: backend.PurchaseOrderUpdateInput | null;
  input: backend.PurchaseOrderDraftLinkInput | null;
  error: string | null;
}

export function buildDraftLinkInput(args: DraftLinkArgs): DraftLinkInputResult {
  const { state, review, currency, decisions, taxChoice } = args;
  const evaluation = evaluateReview(state, review.Source, currency, decisions, args.acknowledgedMissing, args.acknowledgedExtra);
  if (!evaluation.canContinue) {
    return { update: null, input: null, error: evaluation.blockers[0] || 'Resolve every difference before linking the source.' };
  }
  const taxError = taxChoiceError(review, taxChoice);
  if (taxError !== null) return { update: null, input: null, error: taxError };
  const update = buildPurchaseOrderUpdateInput(evaluation.applied, currency);
  if (update.input === null) return { update: null, input: null, error: update.error || 'The purchase order is incomplete.' };

  const { comparison, applied } = evaluation;
  const input = new backend.PurchaseOrderDraftLinkInput({
    ID: applied.orderId,
    ExpectedVersion: applied.version,
    TargetQuotationID: review.Source.QuotationID,
    TargetRevisionNumber: review.Source.RevisionNumber,
    Decisions: decisionInputs(comparison, decisions),
    AcknowledgedMissing: comparison.missing.map(sourceLineLabel),
    AcknowledgedExtra: [...comparison.extraLineNumbers],
    TaxChoice: review.TaxChoiceRequired ? taxChoice : 'keep',
  });
  return { update: update.input, input, error: null };
}

// ---------- Texts ----------

export function currencyRemedyText(sourceState: SourceState, draftCurrency: string, sourceCurrency: string): string {
  if (draftCurrency === sourceCurrency) return '';
  if (sourceState === 'live') {
    return `This draft is fixed in ${draftCurrency}; the quotation is in ${sourceCurrency}. Choose a quotation in ${draftCurrency}. Amounts are never converted.`;
  }
  return `This draft is in ${draftCurrency}; the quotation is in ${sourceCurrency}. Change the draft currency to ${sourceCurrency} in the editor's Source basis card, then link again. Amounts are never converted.`;
}

export function linkConflictMessage(conflict: backend.PurchaseOrderConflictDTO): string {
  const at = formatServiceTimestamp(conflict.UpdatedAt ?? '');
  return `${conflictWriterName(conflict)} saved version ${conflict.CurrentVersion}${at === '' ? '' : ` at ${at}`}. The link was not applied; review the draft again.`;
}
