import { describe, expect, it } from 'vitest';
import { backend } from '../../bindings/models';
import { buildQuotationCopy } from '../archive';
import { defaultDetails } from './editor-model';
import {
  applyQuotationCopy,
  decideQuotationPaste,
  parseQuotationCopy,
  pasteMessages,
  replaceQuestion,
  type QuotationCopy,
} from './quotation-copy';

const customers = [
  { value: 2, label: 'Walk-in' },
  { value: 7, label: 'Borneo Marine' },
];

const revision = new backend.ArchivedQuotation({
  QuoteNumber: 'Q-2026-0007',
  RevisionNumber: 3,
  CustomerCode: 7,
  RecipientName: 'Budi',
  Currency: 'IDR',
  Subject: 'Pumps',
  Incoterm: 'FOB',
  ValidityDays: 14,
  PaymentTermDays: 30,
  LeadTimeMonths: 1,
  LeadTimeDays: 3,
  DiscountPercent: 5,
  TaxZone: 'NonFTZ',
  TaxType: '',
  ServiceCategory: '',
  TaxCategory: 'SupplyInstallConstruction',
  Items: [
    { Description: 'Pump set\n- 220 V\n- spare seal', Qty: 2, UoM: 'Pc', UnitPrice: 1500, MarginEnabled: true, MarginPercent: 10 },
    {
      Description: 'Works',
      Qty: 1,
      UoM: 'Lot',
      UnitPrice: 0,
      ShowSubPrices: true,
      Subs: [
        { Description: 'Frame', Qty: 3, UoM: 'set', OriginalUnitPrice: 700, Details: ['bolts'] },
        { Description: 'Paint', Qty: 1, UoM: 'Lot', OriginalUnitPrice: 50, DiscountEnabled: true, DiscountPercent: 5 },
      ],
    },
    { Description: 'Crane', Qty: 1, UoM: 'Day', UnitPrice: 900, Subs: [{ Description: 'Operator', Qty: 1, UoM: 'Day', OriginalUnitPrice: 400 }] },
  ],
});
const copyText = buildQuotationCopy(revision);

/** The copy text with one change made to its JSON object. */
function changed(edit: (copy: any) => void): string {
  const copy = JSON.parse(copyText);
  edit(copy);
  return JSON.stringify(copy);
}

describe('reading a quotation copy', () => {
  it('applies a copied revision as the editor lines and details, legacy tax category included', () => {
    const copy = parseQuotationCopy(copyText);
    expect(copy).not.toBeNull();
    const applied = applyQuotationCopy(copy!, customers);
    if (!applied.ok) throw new Error('not applied');
    expect(applied.customerCode).toBe(7);
    expect(applied.details).toEqual({
      ...defaultDetails,
      subject: 'Pumps',
      recipientName: 'Budi',
      validity: 14,
      paymentTerm: 30,
      leadTimeMonths: 1,
      leadTimeDays: 3,
      discountPercent: 5,
      incoterm: 'FOB',
      taxZone: 'NonFTZ',
      taxType: 'Services',
      serviceCategory: 'Construction',
      note: '',
    });
    expect(applied.items.map((i) => i.key)).toEqual([0, 1, 2]);
    expect(applied.items[0]).toMatchObject({
      description: 'Pump set',
      bullets: ['220 V', 'spare seal'],
      qty: '2',
      uom: 'Pc',
      unitPrice: '1500',
      marginEnabled: true,
      marginPercent: '10',
      discountEnabled: false,
      discountPercent: '0',
      subItems: [],
    });
    // Parts are numbered across all lines, and the counter continues after them.
    expect(applied.items.flatMap((i) => i.subItems.map((s) => s.id))).toEqual([1, 2, 3]);
    expect(applied.items[1].showSubPrices).toBe(true);
    expect(applied.items[1].subItems[0]).toEqual({
      id: 1,
      description: 'Frame',
      qty: '3',
      uom: 'set',
      unitCost: '700',
      marginEnabled: false,
      marginPercent: '0',
      discountEnabled: false,
      discountPercent: '0',
      bullets: ['bolts'],
    });
    expect(applied.items[1].subItems[1]).toMatchObject({ discountEnabled: true, discountPercent: '5' });
    expect(applied.nextSubItemId).toBe(4);
  });

  it('cuts numbers to their integer part and reads an absent note as empty', () => {
    const copy = parseQuotationCopy(
      changed((c) => {
        delete c.quotation.note;
        c.quotation.validityDays = 14.9;
        c.quotation.items[0].qty = 2.5;
        c.source.revision = 3.2;
      }),
    )!;
    expect(copy.quotation.note).toBe('');
    expect(copy.quotation.validityDays).toBe(14);
    expect(copy.quotation.items[0].qty).toBe(2);
    expect(copy.source.revision).toBe(3);
  });

  it.each([
    ['version 2', (c: any) => (c.version = 2)],
    ['another kind', (c: any) => (c.kind = 'kivo.quotation-copy.v2')],
    ['an item without showSubPrices', (c: any) => delete c.quotation.items[0].showSubPrices],
    ['a sub-item detail that is not text', (c: any) => (c.quotation.items[1].subItems[0].details = [1])],
    ['a note that is not text', (c: any) => (c.quotation.note = null)],
    ['a revision that is not a number', (c: any) => (c.source.revision = '3')],
    ['a lead time that is not a number', (c: any) => (c.quotation.leadTimeWeeks = null)],
    ['a blank currency', (c: any) => (c.quotation.currency = '  ')],
    ['items that are not a list', (c: any) => (c.quotation.items = {})],
  ])('ignores a copy with %s', (_name, edit) => {
    expect(parseQuotationCopy(changed(edit))).toBeNull();
  });

  it.each([['not json kivo.quotation-copy'], ['["kivo.quotation-copy"]'], ['{"kind":"other"}']])('ignores the text %s', (text) => {
    expect(parseQuotationCopy(text)).toBeNull();
  });
});

describe('deciding a paste', () => {
  const clean = { dirty: false, customerOptions: customers, currency: 'IDR' };

  it.each([
    ['an empty text', '', clean, { answer: 'ignore' }],
    ['ordinary text', 'Pump set', clean, { answer: 'ignore' }],
    ['a version 2 copy', changed((c) => (c.version = 2)), clean, { answer: 'ignore' }],
    ['a copy with a blank currency', changed((c) => (c.quotation.currency = ' ')), clean, { answer: 'refuse-missing-currency' }],
    ['an otherwise broken copy without currency', changed((c) => ((c.quotation = { items: 3 }))), clean, { answer: 'refuse-missing-currency' }],
    ['a copy in another currency', changed((c) => (c.quotation.currency = 'EUR')), clean, { answer: 'refuse-currency-mismatch', copyCurrency: 'EUR', liveCurrency: 'IDR' }],
    ['a copy for a client not in the list', changed((c) => (c.quotation.customerCode = 99)), clean, { answer: 'refuse-unknown-customer', customerCode: 99 }],
    ['a copy while the client list is empty', copyText, { ...clean, customerOptions: [] }, { answer: 'refuse-unknown-customer', customerCode: 7 }],
  ])('%s', (_name, text, context, want) => {
    expect(decideQuotationPaste(text, context)).toEqual(want);
  });

  it('applies into a clean editor and asks first in a dirty one; currencies compare trimmed and without case', () => {
    const lower = changed((c) => (c.quotation.currency = ' idr '));
    expect(decideQuotationPaste(lower, clean).answer).toBe('apply');
    expect(decideQuotationPaste(copyText, { ...clean, dirty: true }).answer).toBe('confirm');
  });

  it('writes its texts with the quote number, padded revision, currencies and client code', () => {
    const copy = parseQuotationCopy(copyText) as QuotationCopy;
    expect(pasteMessages.applied(copy)).toBe('Pasted quotation Q-2026-0007 revision 03. Review and export when ready.');
    expect(replaceQuestion(copy)).toBe('Replace this quotation with Q-2026-0007 revision 03?');
    expect(pasteMessages.currencyMismatch('EUR', 'IDR')).toBe(
      'This quotation was issued in EUR; the editor is set to IDR. Change the company currency or copy from a matching revision.',
    );
    expect(pasteMessages.unknownCustomer(99)).toBe(
      "The copied quotation is for a customer (code 99) that isn't in the client list, so nothing was pasted.",
    );
  });

  it('refuses to apply a copy whose client left the list', () => {
    const copy = parseQuotationCopy(copyText)!;
    expect(applyQuotationCopy(copy, customers.slice(0, 1))).toEqual({ ok: false, reason: 'unknown-customer', customerCode: 7 });
  });
});
