import { describe, expect, it } from 'vitest';
import { backend } from '../../bindings/models';
import {
  applyReviewDecisions,
  buildDraftLinkInput,
  buildFinalizeInput,
  compareWithSource,
  currencyRemedyText,
  evaluateReview,
  keepEnteredDecisions,
  linkConflictMessage,
  sourceLineLabel,
  sourceLineOptionLabel,
  suggestSourceMatch,
  taxChoiceError,
} from './comparison';
import { IDR, editorState, line, source, sourceLine } from './test-fixtures';

const q1 = sourceLine({ QuotationItemNo: 1, Description: 'Cable tray', UoM: 'Pc', QuantityScaled: 20000, UnitPriceMinor: 1000 });
const q2 = sourceLine({ QuotationItemNo: 2, QuotationSubNo: 1, Description: 'Bracket', UoM: 'set', QuantityScaled: 10000, UnitPriceMinor: 500, DiscountEnabled: true, DiscountPercent: 10 });
const rev = source([q1, q2], { PaymentTerms: '30 days', Incoterms: 'EXW', PrintedGrandTotalMinor: 2500 });

describe('labels', () => {
  it.each([
    [sourceLine({ QuotationItemNo: 3, QuotationSubNo: null }), '3'],
    [sourceLine({ QuotationItemNo: 3, QuotationSubNo: 2 }), '3.2'],
    [sourceLine({ QuotationItemNo: 3, LineLabel: 'A' }), 'A'],
  ])('labels a source line %#', (l, label) => {
    expect(sourceLineLabel(l)).toBe(label);
  });

  it('offers a source line with its description or a placeholder', () => {
    expect(sourceLineOptionLabel(q2)).toBe('2.1 — Bracket');
    expect(sourceLineOptionLabel(sourceLine({ Description: '' }))).toBe('1 — (no description)');
  });
});

describe('compareWithSource', () => {
  it('matches, finds differences in order and lists missing and extra lines', () => {
    const state = editorState(
      [
        line({ quotationItemNo: 1, description: ' Cable tray ', quantity: '2.0000', unitPrice: 'Rp1.200', uom: 'Pc' }),
        line({ quotationItemNo: 1, description: 'Again' }),
        line({ quotationItemNo: 9 }),
        line({ description: 'Misc' }),
      ],
      { header: { ...editorState([]).header, paymentTerms: ' 30 days ', incoterms: 'FOB' } },
    );
    const c = compareWithSource(state, rev, IDR);
    expect(c.matched.map((m) => [m.lineNumber, sourceLineLabel(m.source)])).toEqual([[1, '1']]);
    expect(c.duplicateLineNumbers).toEqual([2]);
    expect(c.extraLineNumbers).toEqual([3, 4]);
    expect(c.missing).toEqual([q2]);
    expect(c.differences).toEqual([
      { key: 'header:incoterms', label: 'Incoterms', poValue: 'FOB', sourceValue: 'EXW' },
      { key: 'line:1:unitPrice', label: 'Line 1 unit price', poValue: 'Rp1.200', sourceValue: 'Rp1.000' },
    ]);
    expect(c.blocking).toEqual([]);
  });

  it('compares discounts by their text and blocks values it cannot read', () => {
    const state = editorState([
      line({ quotationItemNo: 2, quotationSubNo: 1, description: 'Bracket', uom: 'SET', quantity: 'x', unitPrice: '500', discountEnabled: false, discountPercent: '10' }),
      line({ quotationItemNo: 1, quantity: '2', unitPrice: '-1', discountPercent: '101' }),
    ]);
    const c = compareWithSource(state, rev, IDR);
    expect(c.differences.map((d) => [d.key, d.poValue, d.sourceValue])).toEqual([
      ['line:1:uom', 'SET', 'set'],
      ['line:1:discount', 'None', '10%'],
    ]);
    expect(c.blocking).toEqual([
      'Line 1: quantity must be positive with up to 4 decimal places.',
      'Line 2: unit price must be a nonnegative amount.',
      'Line 2: discount must be between 0 and 100.',
    ]);
  });

  it('suggests a missing quotation line for an unmatched entered line', () => {
    const state = editorState([line({ description: 'bracket', uom: 'set', quantity: '1', unitPrice: '500' })]);
    expect(compareWithSource(state, rev, IDR).suggestions).toEqual([{ lineKey: state.lines[0].key, lineNumber: 1, source: q2, score: 9 }]);
  });
});

describe('suggestSourceMatch', () => {
  const candidate = sourceLine({ Description: 'Galvanised cable tray 300mm', UoM: 'Pc', QuantityScaled: 20000, UnitPriceMinor: 1000 });

  it.each([
    ['contained description, same price, quantity and unit', line({ description: '  CABLE TRAY ', uom: 'pc', quantity: '2', unitPrice: '1000' }), 7],
    ['contained description, same quantity and unit only', line({ description: 'cable tray', uom: 'Pc', quantity: '2', unitPrice: '999' }), 3],
    ['no overlap, same price and quantity, another unit', line({ description: 'Ladder', uom: 'm', quantity: '2', unitPrice: '1000' }), null],
    ['no overlap, same price and unit', line({ description: 'Ladder', uom: 'Pc', quantity: '3', unitPrice: '1000' }), null],
    ['equal description only', line({ description: 'galvanised cable tray 300mm', uom: '', quantity: '9', unitPrice: '1' }), 5],
  ])('%s', (_name, entered, score) => {
    expect(suggestSourceMatch(entered, [candidate], IDR)?.score ?? null).toBe(score);
  });

  it('keeps the first of equal scores', () => {
    const a = sourceLine({ QuotationItemNo: 4, Description: 'Tray' });
    const b = sourceLine({ QuotationItemNo: 5, Description: 'Tray' });
    expect(suggestSourceMatch(line({ description: 'tray', unitPrice: '7' }), [a, b], IDR)?.source).toBe(a);
  });
});

describe('applyReviewDecisions', () => {
  it('copies the quotation’s values for the differences decided that way', () => {
    const state = editorState(
      [line({ quotationItemNo: 2, quotationSubNo: 1, description: 'Brackets', uom: 'Pc', quantity: '3', unitPrice: '450', discountEnabled: false })],
      { header: { ...editorState([]).header, paymentTerms: 'COD', incoterms: 'FOB' } },
    );
    const c = compareWithSource(state, rev, IDR);
    const applied = applyReviewDecisions(
      state,
      rev,
      c,
      {
        'header:paymentTerms': 'quotation',
        'header:incoterms': 'po',
        'line:1:description': 'quotation',
        'line:1:uom': 'quotation',
        'line:1:quantity': 'quotation',
        'line:1:unitPrice': 'quotation',
        'line:1:discount': 'quotation',
      },
      IDR,
    );
    expect(applied.header).toMatchObject({ paymentTerms: '30 days', incoterms: 'FOB' });
    expect(applied.lines[0]).toMatchObject({ description: 'Bracket', uom: 'set', quantity: '1', unitPrice: 'Rp500', discountEnabled: true, discountPercent: '10' });
    expect(state.lines[0].description).toBe('Brackets');
    expect(compareWithSource(applied, rev, IDR).differences.map((d) => d.key)).toEqual(['header:incoterms']);
  });
});

describe('evaluateReview', () => {
  const matching = () => [
    line({ quotationItemNo: 1, quantity: '2', unitPrice: '1000' }),
    line({ quotationItemNo: 2, quotationSubNo: 1, description: 'Bracket', uom: 'set', quantity: '1', unitPrice: '500', discountEnabled: true, discountPercent: '10' }),
  ];

  it('passes an order that follows its revision and reports the printed difference', () => {
    const e = evaluateReview(editorState(matching(), { ppnBps: 0 }), rev, IDR, {}, [], []);
    expect(e.blockers).toEqual([]);
    expect(e.canContinue).toBe(true);
    expect(e.totals?.grandTotalMinor).toBe(2450n);
    expect(e.printedDifferenceMinor).toBe(50n);
  });

  it('collects every blocker in order', () => {
    const lines = [
      line({ quotationItemNo: 1, quantity: '2', unitPrice: '900' }),
      line({ quotationItemNo: 1 }),
      line({ quotationItemNo: 7 }),
      line({ description: 'Extra' }),
      line({ quotationItemNo: 1, quotationSubNo: 4 }),
    ];
    const e = evaluateReview(editorState(lines, { currency: 'USD' }), rev, IDR, {}, [], [3, 5]);
    expect(e.blockers).toEqual([
      'The purchase order is in USD but its quotation revision is in IDR. Amounts in different currencies are never compared.',
      'Line 1 unit price still differs and needs a choice.',
      'Line 2 matches a quotation line another line already uses.',
      'Quotation line 2.1 is not on this purchase order. Acknowledge the omission.',
      'Line 3 names quotation line 7, which does not exist. Correct the match to finalize.',
      'Line 4 has no quotation match. Acknowledge it as an extra line.',
      'Line 5 names quotation line 1.4, which does not exist. Correct the match to finalize.',
    ]);
    expect(e.canContinue).toBe(false);
  });

  it('blocks a different currency whatever the decisions', () => {
    const e = evaluateReview(editorState(matching(), { currency: 'USD' }), rev, IDR, { any: 'quotation' }, ['2.1'], [1, 2]);
    expect(e.blockers).toEqual(['The purchase order is in USD but its quotation revision is in IDR. Amounts in different currencies are never compared.']);
  });

  it('applies the decisions before pricing', () => {
    const lines = [line({ quotationItemNo: 1, quantity: '2', unitPrice: '900' })];
    const e = evaluateReview(editorState(lines, { ppnBps: 0 }), rev, IDR, { 'line:1:unitPrice': 'quotation' }, ['2.1'], []);
    expect(e.blockers).toEqual([]);
    expect(e.applied.lines[0].unitPrice).toBe('Rp1.000');
    expect(e.totals?.subtotalMinor).toBe(2000n);
  });

  it('ends with the calculation’s error', () => {
    const lines = [line({ quotationItemNo: 1, quantity: '2', unitPrice: '9007199254740991' })];
    const e = evaluateReview(editorState(lines), rev, IDR, { 'line:1:unitPrice': 'po' }, ['2.1'], []);
    expect(e.blockers).toEqual(['Line 1: the line total exceeds the supported amount range.']);
    expect(e.printedDifferenceMinor).toBeNull();
  });
});

describe('buildFinalizeInput', () => {
  const lines = () => [line({ key: 0, clientKey: 'client:a', quotationItemNo: 1, quantity: '2', unitPrice: '900' }), line({ key: 1, clientKey: 'client:b', description: 'Extra' })];
  const base = {
    source: rev,
    currency: IDR,
    documentState: 'attached',
    decisions: { 'line:1:unitPrice': 'quotation' } as const,
    acknowledgedMissing: ['2.1'],
    acknowledgedExtra: [2],
    absenceConfirmed: false,
  };

  it('reports a blank PO number before anything else', () => {
    const state = editorState(lines(), { header: { ...editorState([]).header, poNumber: ' \u3000' } });
    expect(buildFinalizeInput({ ...base, state, decisions: {}, acknowledgedMissing: [] })).toEqual({
      input: null,
      error: 'A customer PO number is required before the PO can be saved.',
    });
  });

  it.each([
    ['none', false, 'Confirm that this purchase order is saved without its customer PDF.'],
    ['attached', false, null],
    ['none', true, null],
  ])('with document %s and absence confirmed %s', (documentState, absenceConfirmed, error) => {
    const r = buildFinalizeInput({ ...base, state: editorState(lines()), documentState, absenceConfirmed });
    expect(r.error).toBe(error);
    if (error === null) expect(r.input?.DocumentConfirmed).toBe(documentState !== 'attached');
  });

  it('reports the first blocker', () => {
    const r = buildFinalizeInput({ ...base, state: editorState(lines()), acknowledgedExtra: [] });
    expect(r.error).toBe('Line 2 has no quotation match. Acknowledge it as an extra line.');
  });

  it('builds the exact final-save input from the applied state', () => {
    const state = editorState(lines(), { version: 8 });
    const { input, error } = buildFinalizeInput({ ...base, state, assignConfirmationNumber: true });
    expect(error).toBeNull();
    expect(input).toBeInstanceOf(backend.PurchaseOrderFinalizeInput);
    const sent = JSON.parse(JSON.stringify(input));
    expect(Object.keys(sent)).toEqual([
      'ID', 'BillingAddress', 'DeliveryAddress', 'ShipToCode', 'ContactEmail', 'ContactPhone', 'PONumber', 'PODate', 'ReceivedDate',
      'RequestedDeliveryDate', 'Incoterms', 'PaymentTerms', 'AdjustmentReason', 'Items', 'Decisions', 'AcknowledgedMissing', 'AcknowledgedExtra',
      'DiscountPercent', 'AdjustmentMinor', 'ExpectedVersion', 'Overwrite', 'DocumentConfirmed', 'AssignConfirmationNumber',
    ]);
    expect(sent).toMatchObject({
      ID: 42,
      PONumber: 'PO-1',
      Decisions: [{ Key: 'line:1:unitPrice', Choice: 'quotation' }],
      AcknowledgedMissing: ['2.1'],
      AcknowledgedExtra: [2],
      DiscountPercent: 0,
      AdjustmentMinor: 0,
      ExpectedVersion: 8,
      Overwrite: false,
      DocumentConfirmed: false,
      AssignConfirmationNumber: true,
    });
    expect(sent.Items.map((i: backend.PurchaseOrderItemInput) => [i.ClientKey, i.UnitPriceMinor])).toEqual([
      ['client:a', 1000],
      ['client:b', 1000],
    ]);
  });
});

describe('draft link', () => {
  const review = (fields: Partial<backend.PurchaseOrderDraftLinkReviewDTO> = {}) =>
    new backend.PurchaseOrderDraftLinkReviewDTO({ Source: rev, DocumentState: 'none', TaxChoiceRequired: false, ...fields });
  const draft = () =>
    editorState([line({ quotationItemNo: 1, quantity: '2', unitPrice: '1000' }), line({ description: 'Extra' })], {
      sourceState: 'never',
      orderId: 51,
      version: 3,
      header: { ...editorState([]).header, paymentTerms: 'COD' },
    });

  it('sends keep without a tax choice when the review needs none', () => {
    const kept = keepEnteredDecisions(compareWithSource(draft(), rev, IDR));
    expect(kept).toEqual({ decisions: { 'header:paymentTerms': 'po' }, acknowledgedMissing: ['2.1'], acknowledgedExtra: [2] });
    const r = buildDraftLinkInput({ state: draft(), review: review(), currency: IDR, ...kept, taxChoice: '' });
    expect(r.error).toBeNull();
    expect(JSON.parse(JSON.stringify(r.input))).toEqual({
      ID: 51,
      ExpectedVersion: 3,
      TargetQuotationID: 9,
      TargetRevisionNumber: 2,
      Decisions: [{ Key: 'header:paymentTerms', Choice: 'po' }],
      AcknowledgedMissing: ['2.1'],
      AcknowledgedExtra: [2],
      TaxChoice: 'keep',
    });
    expect(r.update).toMatchObject({ ID: 51, PaymentTerms: 'COD', Currency: 'IDR', ExpectedVersion: 3 });
  });

  it('needs a tax choice when the bases differ', () => {
    const kept = keepEnteredDecisions(compareWithSource(draft(), rev, IDR));
    const required = review({ TaxChoiceRequired: true });
    expect(buildDraftLinkInput({ state: draft(), review: required, currency: IDR, ...kept, taxChoice: '' }).error).toBe(
      "Choose whether to keep this purchase order's tax basis or use the quotation revision's.",
    );
    expect(buildDraftLinkInput({ state: draft(), review: required, currency: IDR, ...kept, taxChoice: 'source' }).input?.TaxChoice).toBe('source');
    expect(taxChoiceError(review(), 'both')).toBe("Choose whether to keep the draft's tax basis or use the quotation's.");
  });

  it('reports the first blocker before the tax choice', () => {
    const r = buildDraftLinkInput({ state: draft(), review: review({ TaxChoiceRequired: true }), currency: IDR, decisions: {}, acknowledgedMissing: [], acknowledgedExtra: [], taxChoice: '' });
    expect(r).toEqual({ update: null, input: null, error: 'Payment terms still differs and needs a choice.' });
  });
});

describe('link texts', () => {
  it.each([
    ['live', 'IDR', 'IDR', ''],
    ['live', 'USD', 'IDR', 'This draft is fixed in USD; the quotation is in IDR. Choose a quotation in USD. Amounts are never converted.'],
    [
      'never',
      'USD',
      'IDR',
      "This draft is in USD; the quotation is in IDR. Change the draft currency to IDR in the editor's Source basis card, then link again. Amounts are never converted.",
    ],
  ] as const)('currency remedy for a %s draft in %s against %s', (state, draft, src, text) => {
    expect(currencyRemedyText(state, draft, src)).toBe(text);
  });

  it('says who saved in between and leaves out an empty time', () => {
    const conflict = new backend.PurchaseOrderConflictDTO({ CurrentState: 'draft', UpdatedByName: 'Ana', UpdatedAt: '2026-03-01T10:00:00Z', CurrentVersion: 4 });
    expect(linkConflictMessage(conflict)).toBe('Ana saved version 4 at 2026-03-01 10:00 UTC. The link was not applied; review the draft again.');
    expect(linkConflictMessage({ ...conflict, UpdatedAt: '' })).toBe('Ana saved version 4. The link was not applied; review the draft again.');
  });
});
