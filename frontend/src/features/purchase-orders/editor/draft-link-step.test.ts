import { describe, expect, it } from 'vitest';
import { backend } from '../../../bindings/models';
import { IDR, editorState, line, source, sourceLine } from '../test-fixtures';
import { nextDraftLinkStep, taxBasisText, type DraftLinkTaxChoice } from './draft-link-step';

const basis = (fields: Partial<backend.PurchaseOrderDraftTaxBasisDTO>) =>
  new backend.PurchaseOrderDraftTaxBasisDTO({ TaxZone: 'FTZ', TaxType: 'Goods', ServiceCategory: '', TaxCategory: '', PpnBps: 0, ...fields });

// A blank order started from the device defaults (FTZ, Goods) and a Non-FTZ revision that charges PPN.
const ftzDraft = () =>
  editorState([line({ quotationItemNo: 1, quantity: '1', unitPrice: '1000' })], {
    sourceState: 'never',
    orderId: 51,
    version: 3,
    taxZone: 'FTZ',
    taxType: 'Goods',
    ppnBps: 0,
    header: { ...editorState([]).header, paymentTerms: '30 days', incoterms: 'EXW' },
  });
const nonFtzRevision = source([sourceLine({ QuotationItemNo: 1, QuantityScaled: 10000, UnitPriceMinor: 1000 })], { PrintedGrandTotalMinor: 1110 });
const review = (fields: Partial<backend.PurchaseOrderDraftLinkReviewDTO> = {}) =>
  new backend.PurchaseOrderDraftLinkReviewDTO({
    Source: nonFtzRevision,
    DocumentState: 'none',
    DraftTax: basis({}),
    SourceTax: basis({ TaxZone: 'NonFTZ', PpnBps: 1100 }),
    TaxChoiceRequired: true,
    ...fields,
  });

const question = "Choose whether to keep this purchase order's tax basis or use the quotation revision's.";

describe('the next step of a draft link', () => {
  it.each<[string, Partial<backend.PurchaseOrderDraftLinkReviewDTO>, DraftLinkTaxChoice, ReturnType<typeof nextDraftLinkStep>['kind'], string]>([
    // The fault this guards: a differing basis must never be linked as kept without the user.
    ['bases differ, nobody chose: ask', {}, '', 'askTax', ''],
    ['bases differ, the user took the revision', {}, 'source', 'link', 'source'],
    ['bases differ, the user kept the order', {}, 'keep', 'link', 'keep'],
    ['bases agree: nothing to ask, the basis stays', { TaxChoiceRequired: false, SourceTax: basis({}) }, '', 'link', 'keep'],
  ])('%s', (_name, fields, choice, kind, sent) => {
    const step = nextDraftLinkStep(ftzDraft(), review(fields), IDR, choice);
    expect(step.kind).toBe(kind);
    if (step.kind === 'askTax') expect(step.question).toBe(question);
    if (step.kind === 'link') expect(step.input).toMatchObject({ ID: 51, ExpectedVersion: 3, TargetQuotationID: 9, TargetRevisionNumber: 2, TaxChoice: sent });
  });

  it('refuses a link that cannot go through before asking about tax', () => {
    const usd = review({ Source: source(nonFtzRevision.Lines, { Currency: 'USD' }) });
    expect(nextDraftLinkStep(ftzDraft(), usd, IDR, '')).toEqual({
      kind: 'error',
      message: 'The purchase order is in IDR but its quotation revision is in USD. Amounts in different currencies are never compared.',
    });
  });
});

describe('tax basis text', () => {
  it.each([
    [basis({}), 'FTZ · Goods · no PPN'],
    [basis({ TaxZone: 'NonFTZ', PpnBps: 1100 }), 'Non-FTZ · Goods · PPN (11%)'],
    [basis({ TaxZone: 'NonFTZ', TaxType: 'Services', ServiceCategory: 'Construction' }), 'Non-FTZ · Services / Construction · no PPN'],
    // A revision stored with the older single category reads as the type it stands for.
    [basis({ TaxZone: 'NonFTZ', TaxType: '', TaxCategory: 'SupplyOnly', PpnBps: 1100 }), 'Non-FTZ · Goods · PPN (11%)'],
  ])('%#', (b, text) => {
    expect(taxBasisText(b)).toBe(text);
  });
});
