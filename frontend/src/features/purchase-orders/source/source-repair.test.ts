import { describe, expect, it } from 'vitest';
import { backend } from '../../../bindings/models';
import { evaluateReview } from '../comparison';
import {
  buildSourceRepairInput,
  canSaveRepair,
  clipRepairReason,
  initialSourceRepairState,
  numberedCustomerChange,
  repairConflictMessage,
  repairFailureOutcome,
  repairOutcome,
  repairReasonError,
  sourceRepairReducer,
  storedValueEntries,
  type SourceRepairInputArgs,
  type SourceRepairState,
} from './source-repair';
import { IDR, item, order, source, sourceLine } from '../test-fixtures';

const NEED = 'A source repair needs a reason.';
const TOO_LONG = 'A source repair reason must be 500 characters or fewer.';

// A saved record with one matched line priced 900 (the new revision says 1000) and one extra
// line; the new revision also has a line 2 the record does not carry.
function repairReview(orderFields: Partial<backend.PurchaseOrderDTO> = {}, sourceFields: Partial<backend.PurchaseOrderSourceDTO> = {}) {
  return new backend.PurchaseOrderReviewDTO({
    Order: order({
      State: 'saved',
      Version: 8,
      Items: [item({ QuotationItemNo: 1, UnitPriceMinor: 900, ID: 11 }), item({ Description: 'Freight', LineNumber: 2, ID: 12 })],
      ...orderFields,
    }),
    Source: source([sourceLine({ QuotationItemNo: 1 }), sourceLine({ QuotationItemNo: 2, Description: 'Cover' })], sourceFields),
    DocumentState: 'attached',
  });
}

function args(fields: Partial<SourceRepairInputArgs> = {}): SourceRepairInputArgs {
  const review = fields.review ?? repairReview();
  return {
    state: initialSourceRepairState(review, IDR).editor,
    review,
    currency: IDR,
    decisions: { 'line:1:unitPrice': 'quotation' },
    acknowledgedMissing: ['2'],
    acknowledgedExtra: [2],
    reason: '  Customer confirmed revision 2  ',
    ...fields,
  };
}

describe('repairReasonError and the reason box', () => {
  it.each([
    ['empty', '', NEED],
    ['only Unicode spaces', ' \t\u3000\u00a0 ', NEED],
    ['500 characters', 'x'.repeat(500), null],
    ['500 characters inside spaces', `  ${'x'.repeat(500)}  `, null],
    ['501 characters', 'x'.repeat(501), TOO_LONG],
    ['500 astral characters count as 500', '😀'.repeat(500), null],
    ['a zero-width no-break space is content', '\ufeff', null],
  ])('%s', (_, reason, expected) => {
    expect(repairReasonError(reason)).toBe(expected);
  });

  it('clips typed text at 500 characters without splitting a character', () => {
    expect(clipRepairReason('x'.repeat(501))).toBe('x'.repeat(500));
    expect(Array.from(clipRepairReason('😀'.repeat(501)))).toHaveLength(500);
    expect(clipRepairReason('short')).toBe('short');
  });
});

describe('buildSourceRepairInput', () => {
  it('stops at the first failure in order: reason, review blocker, incomplete record', () => {
    const cases: [string, Partial<SourceRepairInputArgs>, string][] = [
      ['a blank reason wins over open differences', { reason: '  ', decisions: {} }, NEED],
      ['an undecided difference', { decisions: {} }, 'Line 1 unit price still differs and needs a choice.'],
      ['an unacknowledged omission', { acknowledgedMissing: [] }, 'Quotation line 2 is not on this purchase order. Acknowledge the omission.'],
      ['another currency', { review: repairReview({}, { Currency: 'USD' }) }, 'The purchase order is in IDR but its quotation revision is in USD. Amounts in different currencies are never compared.'],
    ];
    for (const [name, fields, error] of cases) {
      expect({ name, ...buildSourceRepairInput(args(fields)) }).toEqual({ name, input: null, error });
    }
    const incomplete = args();
    incomplete.state = { ...incomplete.state, header: { ...incomplete.state.header, receivedDate: 'soon' } };
    const result = buildSourceRepairInput(incomplete);
    expect(result.input).toBeNull();
    expect(result.error).toMatch(/received date/i);
  });

  it('carries the applied values, the choices, every acknowledgement, the trimmed reason and the record version', () => {
    const { input, error } = buildSourceRepairInput(args());
    expect(error).toBeNull();
    expect(input).toBeInstanceOf(backend.PurchaseOrderSourceRepairInput);
    expect(input).toMatchObject({
      ID: 42,
      TargetQuotationID: 9,
      TargetRevisionNumber: 2,
      Reason: 'Customer confirmed revision 2',
      Decisions: [{ Key: 'line:1:unitPrice', Choice: 'quotation' }],
      AcknowledgedMissing: ['2'],
      AcknowledgedExtra: [2],
      ExpectedVersion: 8,
      PONumber: 'PO-1',
      DiscountPercent: 0,
      AdjustmentMinor: 0,
    });
    // The quotation's price was chosen, so the stored line takes it.
    expect(input!.Items.map((i) => [i.ID, i.UnitPriceMinor, i.QuotationItemNo])).toEqual([
      [11, 1000, 1],
      [12, 1000, null],
    ]);
  });
});

describe('sourceRepairReducer', () => {
  const start = () => initialSourceRepairState(repairReview(), IDR);

  it('sets a line match through the editor and leaves the state alone when the match is the same', () => {
    const state = start();
    const extraKey = state.editor.lines[1].key;
    const matched = sourceRepairReducer(state, { type: 'matchChanged', lineKey: extraKey, source: sourceLine({ QuotationItemNo: 2, QuotationSubNo: 1 }) });
    expect(matched.editor.lines[1]).toMatchObject({ quotationItemNo: 2, quotationSubNo: 1 });
    expect(sourceRepairReducer(matched, { type: 'matchChanged', lineKey: extraKey, source: sourceLine({ QuotationItemNo: 2, QuotationSubNo: 1 }) })).toBe(matched);
    const cleared = sourceRepairReducer(matched, { type: 'matchChanged', lineKey: extraKey, source: null });
    expect(cleared.editor.lines[1]).toMatchObject({ quotationItemNo: null, quotationSubNo: null });
    expect(sourceRepairReducer(state, { type: 'matchChanged', lineKey: state.editor.lines[1].key, source: null })).toBe(state);
  });

  it('moves to the confirmation only without a blocker, and Back keeps every choice', () => {
    let state = start();
    expect(sourceRepairReducer(state, { type: 'continued', evaluation: { canContinue: false } })).toBe(state);
    state = sourceRepairReducer(state, { type: 'decided', key: 'line:1:unitPrice', choice: 'po' });
    state = sourceRepairReducer(state, { type: 'extraToggled', lineNumber: 2 });
    state = sourceRepairReducer(state, { type: 'missingToggled', label: '2' });
    state = sourceRepairReducer(state, { type: 'continued', evaluation: { canContinue: true } });
    state = sourceRepairReducer(state, { type: 'reasonChanged', reason: 'why' });
    expect(state.step).toBe('confirm');
    const back = sourceRepairReducer(state, { type: 'back' });
    expect(back).toMatchObject({ step: 'review', decisions: { 'line:1:unitPrice': 'po' }, acknowledgedExtra: [2], acknowledgedMissing: ['2'], reason: 'why' });
    expect(sourceRepairReducer(back, { type: 'extraToggled', lineNumber: 2 }).acknowledgedExtra).toEqual([]);
  });

  it('keeps a version conflict for good, while a refusal only shows its text', () => {
    const confirm: SourceRepairState = { ...start(), step: 'confirm', reason: 'why' };
    const review = repairReview();
    const saving = sourceRepairReducer(confirm, { type: 'saveStarted' });
    expect(canSaveRepair(saving, review)).toBe(false);
    const refused = sourceRepairReducer(saving, { type: 'saveFinished', outcome: { kind: 'refused', error: 'no' } });
    expect(refused).toMatchObject({ saving: false, stale: false, error: 'no', step: 'confirm' });
    expect(canSaveRepair(refused, review)).toBe(true);
    const stale = sourceRepairReducer(sourceRepairReducer(refused, { type: 'saveStarted' }), { type: 'saveFinished', outcome: { kind: 'conflict', error: 'c' } });
    expect(stale).toMatchObject({ stale: true, error: 'c' });
    const afterRefusal = sourceRepairReducer(stale, { type: 'saveFinished', outcome: { kind: 'refused', error: 'later' } });
    expect(afterRefusal.stale).toBe(true);
    expect(canSaveRepair(sourceRepairReducer(stale, { type: 'reasonChanged', reason: 'another reason' }), review)).toBe(false);
  });
});

describe('customer change of a numbered record', () => {
  it.each([
    ['same customer, numbered', {}, '23030001', false],
    ['other customer, no number', { CustomerID: 4 }, null, false],
    ['other customer, blank number', { CustomerID: 4 }, '  ', false],
    ['other customer, numbered', { CustomerID: 4 }, '23030001', true],
  ])('%s', (_, sourceFields, number, blocked) => {
    const review = repairReview({ ConfirmationNumber: number }, sourceFields);
    expect(numberedCustomerChange(review)).toBe(blocked);
    expect(canSaveRepair({ ...initialSourceRepairState(review, IDR), reason: 'why' }, review)).toBe(!blocked);
  });
});

describe('the service answer', () => {
  const conflict = (fields: Partial<backend.PurchaseOrderConflictDTO>) =>
    new backend.PurchaseOrderConflictDTO({ CurrentVersion: 9, UpdatedByName: 'Sari', UpdatedAt: '2026-01-05T09:30:12+07:00', CurrentState: 'saved', ...fields });

  it.each([
    ['with writer and time', {}, 'Sari saved version 9 at 2026-01-05 09:30 +07:00. The repair was not applied; reload the purchase order and review the new source again.'],
    ['without a time', { UpdatedAt: '' }, 'Sari saved version 9. The repair was not applied; reload the purchase order and review the new source again.'],
    ['without a writer', { UpdatedByName: ' ' }, 'Someone else saved version 9 at 2026-01-05 09:30 +07:00. The repair was not applied; reload the purchase order and review the new source again.'],
  ])('conflict %s', (_, fields, text) => {
    expect(repairConflictMessage(conflict(fields))).toBe(text);
  });

  it('classifies each write result and failure', () => {
    const repaired = order({ State: 'saved', Version: 9 });
    const NOT_APPLIED = 'The repair was not applied. Reload the purchase order and try again.';
    expect(repairOutcome(new backend.PurchaseOrderWriteResult({ Order: repaired }))).toEqual({ kind: 'repaired', order: repaired });
    expect(repairOutcome(new backend.PurchaseOrderWriteResult({ Conflict: conflict({ UpdatedAt: '' }) }))).toMatchObject({ kind: 'conflict' });
    expect(repairOutcome(new backend.PurchaseOrderWriteResult({ SavedRecord: true }))).toEqual({ kind: 'refused', error: NOT_APPLIED });
    expect(repairOutcome(null)).toEqual({ kind: 'refused', error: NOT_APPLIED });
    expect(repairFailureOutcome('purchase order has no live source quotation')).toEqual({ kind: 'refused', error: 'purchase order has no live source quotation' });
    expect(repairFailureOutcome(undefined)).toEqual({ kind: 'refused', error: 'The source repair failed. Try again.' });
  });
});

describe('storedValueEntries', () => {
  it('names the quotation value taken, with an empty one marked, or the kept entry', () => {
    const review = repairReview({ PaymentTerms: '30 days', Incoterms: 'EXW' }, { PaymentTerms: '', Incoterms: 'FOB' });
    const state = initialSourceRepairState(review, IDR).editor;
    const decisions = { 'header:paymentTerms': 'quotation', 'header:incoterms': 'po', 'line:1:unitPrice': 'quotation' } as const;
    const evaluation = evaluateReview(state, review.Source, IDR, decisions, [], []);
    expect(storedValueEntries(evaluation)).toEqual([
      'Payment terms: Used Quotation (empty)',
      'Incoterms: Kept PO entry',
      'Line 1 unit price: Used Quotation (Rp1.000)',
    ]);
  });
});
