import { describe, expect, it } from 'vitest';
import { backend } from '../../bindings/models';
import type { CurrencyRow } from '../../lib/money';
import { enterOpensRow, moveHighlight } from './archive-keys';
import { createFailureMessage, detailTotals, purchaseOrderControl, unitAfterMarginLines } from './detail-model';
import { draftCustomer, draftSubtitle } from './drafts-model';
import { relativeTime } from '../../lib/relative-time';
import { archiveGrandTotal, builtInIDR, createdDate, servicesTaxLabel, signedMoney } from './format';
import { buildQuotationCopy } from './quotation-copy';
import { eveningCompanyDay, eveningUTC, useEveningClock } from '../../testing/evening-clock';

const USD: CurrencyRow = { code: 'USD', exponent: 2, symbol: '$', position: 'before', groupSep: ',', decimalSep: '.', symbolSpaced: false };
const EUR: CurrencyRow = { code: 'EUR', exponent: 2, symbol: '€', position: 'after', groupSep: '.', decimalSep: ',', symbolSpaced: true };
const catalogue = [USD, EUR];

describe('archive rows', () => {
  it.each([
    ['a known currency uses its own symbol', 'USD', USD, '$1,250.00'],
    ['case and blanks do not matter', ' usd ', builtInIDR, '$1,250.00'],
    ['an empty currency uses the company currency', '', EUR, '1,250.00 €'],
    ['an unknown currency uses the company currency', 'XYZ', builtInIDR, 'Rp1,250.00'],
  ])('%s', (_name, code, page, want) => {
    expect(archiveGrandTotal({ Currency: code, DisplayGrand: '1,250.00' }, catalogue, page)).toBe(want);
  });

});

describe('the date under a quotation number', () => {
  useEveningClock();

  it.each([
    ['a daytime creation', '2026-03-04T10:20:30Z', '2026-03-04'],
    ['a creation at 20:30 UTC is dated as its PDF, the next day', eveningUTC, eveningCompanyDay],
    ['no creation time', '', ''],
  ])('%s', (_name, createdAt, shown) => expect(createdDate(createdAt)).toBe(shown));
});

describe('moveHighlight', () => {
  it.each([
    ['up from none goes to the last row', null, 'up', 3],
    ['down from none goes to the first row', null, 'down', 0],
    ['down on the last row stays', 3, 'down', 3],
    ['up on the first row stays', 0, 'up', 0],
    ['down moves one row', 1, 'down', 2],
    ['a stale highlight past the end counts as none', 9, 'down', 0],
  ] as const)('%s', (_name, current, direction, want) => {
    expect(moveHighlight(current, 4, direction)).toBe(want);
  });

  it('an empty list has nothing to highlight', () => {
    expect(moveHighlight(null, 0, 'down')).toBeNull();
  });
});

describe('enterOpensRow', () => {
  const el = (html: string) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    return host.querySelector('[data-t]');
  };
  it.each([
    ['a table cell', '<table><tr><td data-t>x</td></tr></table>', true],
    ['a button', '<button data-t>x</button>', false],
    ['text inside a button', '<button><span data-t>x</span></button>', false],
    ['a field', '<input data-t>', false],
    ['a link', '<a href="#" data-t>x</a>', false],
    ['a list', '<div role="listbox" data-t></div>', false],
  ])('%s: %s', (_name, html, want) => {
    expect(enterOpensRow(el(html))).toBe(want);
  });
});

describe('unit after margin', () => {
  const item = {
    DisplayMarginalizedUnit: '225',
    DiscountEnabled: true,
    DiscountPercent: 10,
    ListUnitPrice: 250,
    MarginEnabled: true,
    MarginPercent: 25,
    MarginAmount: 25,
    DisplayMarginBlended: '',
    Subs: [],
  };
  // Parts at 20% and 25%: the line itself has no margin of its own.
  const parts = [backend.ArchivedQuotationSubItem.createFrom({ MarginPercent: 20 }), backend.ArchivedQuotationSubItem.createFrom({ MarginPercent: 25 })];
  const package_ = { ...item, DiscountEnabled: false, MarginEnabled: false, MarginPercent: 0, MarginAmount: 0, Subs: parts };
  it.each([
    ['margin and discount', item, ['Rp225', '−10% off · was Rp250', '+25% · +Rp25']],
    ['no discount, no margin', { ...item, DiscountEnabled: false, MarginEnabled: false }, ['Rp225', 'No margin']],
    ['a negative margin amount', { ...item, DiscountEnabled: false, MarginAmount: -1500 }, ['Rp225', '+25% · −Rp1.500']],
    ['a line of parts shows their blended margin', { ...package_, DisplayMarginBlended: '21%' }, ['Rp225', '21% overall margin']],
    ['an inexact blend says so', { ...package_, DisplayMarginBlended: '≈17%' }, ['Rp225', '≈17% overall margin']],
  ])('%s', (_name, it_, want) => {
    expect(unitAfterMarginLines(builtInIDR, it_)).toEqual(want);
  });

  it('signs zero as plus', () => {
    expect(signedMoney(USD, 0)).toBe('+$0.00');
  });
});

describe('detail totals', () => {
  const record = new backend.ArchivedQuotation({
    DiscountPercent: 5,
    DisplayOriginalSubtotal: '600',
    DisplayMarginalizedSubtotal: '750',
    MarginalizedDiscount: 37,
    DisplayMarginalizedDiscount: '37',
    DisplayMarginalizedGrand: '713',
    PpnAmount: 78,
    DisplayPpn: '78',
    TaxAmount: 0,
    DisplayTax: '0',
    DisplayMarginalizedAfterTax: '791',
    DisplayNett: '113',
    TaxZone: 'NonFTZ',
    TaxCategory: '',
    ServiceCategory: '',
  });

  it('lists the baseline and the marginalized result with their signs', () => {
    const t = detailTotals(builtInIDR, record);
    expect(t.baseline).toEqual([{ label: 'Cost total (undiscounted)', value: 'Rp600' }]);
    expect(t.result).toEqual([
      { label: 'Customer subtotal', value: 'Rp750' },
      { label: 'Discount 5% (on the price)', value: '−Rp37' },
      { label: 'Grand total before tax', value: 'Rp713' },
      { label: 'PPN 11% (on the quotation)', value: '+Rp78' },
      { label: 'Grand total after tax', value: 'Rp791' },
      { label: 'Nett profit', value: 'Rp113', strong: true },
    ]);
  });

  it('shows no signs on zero amounts and adds the services tax when there is one', () => {
    const t = detailTotals(builtInIDR, { ...record, MarginalizedDiscount: 0, PpnAmount: 0, TaxAmount: 20, DisplayTax: '20', ServiceCategory: 'Construction' });
    expect(t.result.map((l) => l.value).slice(1, 5)).toEqual(['Rp37', 'Rp713', 'Rp78', 'Rp20']);
    expect(t.result[4].label).toBe('Services tax, internal — Construction 1,75% PPh22');
  });

  it.each([
    ['Construction', 'SupplyInstall', 'NonFTZ', 'Construction 1,75% PPh22'],
    ['NonConstruction', '', 'NonFTZ', 'Non-construction 2% PPh22'],
    ['', 'SupplyInstall', 'NonFTZ', 'SupplyInstall'],
    ['', '', 'NonFTZ', 'NonFTZ'],
  ])('services tax label of %j / %j / %j', (ServiceCategory, TaxCategory, TaxZone, want) => {
    expect(servicesTaxLabel({ ServiceCategory, TaxCategory, TaxZone })).toBe(want);
  });
});

describe('purchase-order control', () => {
  it.each([
    ['pending: create, disabled', 'pending', false, { kind: 'create', disabled: true }],
    ['none: create', null, false, { kind: 'create', disabled: false }],
    ['none while switching: create, disabled', null, true, { kind: 'create', disabled: true }],
    ['a saved order', { ID: 7, State: 'saved' }, true, { kind: 'open', label: 'View PO', id: 7 }],
    ['a draft', { ID: 8, State: 'draft' }, false, { kind: 'open', label: 'Open PO draft', id: 8 }],
  ] as const)('%s', (_name, occupancy, switching, want) => {
    expect(purchaseOrderControl(occupancy, switching)).toEqual(want);
  });

  it.each([
    [null, 'boom', 'boom'],
    [{ ID: 1, State: 'saved' }, 'boom', 'This quotation already has a finalized purchase order. Use View PO to open it.'],
    [{ ID: 1, State: 'draft' }, 'boom', 'This quotation already has a purchase order draft. Use Open PO draft to continue it.'],
  ])('a failed creation with occupancy %j', (occupancy, text, want) => {
    expect(createFailureMessage(occupancy, text)).toBe(want);
  });
});

describe('drafts rows', () => {
  it.each([
    [{ Subject: 'Pumps', Label: 'Site A' }, 'Pumps'],
    [{ Subject: 'Pumps', Label: '' }, ''],
    [{ Subject: ' ', Label: 'Site A' }, ''],
  ])('subtitle of %j', (row, want) => {
    expect(draftSubtitle(row)).toBe(want);
  });

  it('a draft without a customer shows a dash', () => {
    expect(draftCustomer({ CustomerName: '  ' })).toBe('—');
    expect(draftCustomer({ CustomerName: 'PT Maju' })).toBe('PT Maju');
  });

  const now = new Date('2026-05-01T12:00:00Z');
  const ago = (s: number) => new Date(now.getTime() - s * 1000).toISOString();
  it.each([
    ['59 seconds', ago(59), 'just now'],
    ['89 seconds', ago(89), '1 minute ago'],
    ['90 minutes', ago(90 * 60), '2 hours ago'],
    ['a future time', ago(-600), 'just now'],
    ['30 days', ago(30 * 86400), '30 days ago'],
    ['not a time', 'yesterday', ''],
  ])('saved %s ago', (_name, text, want) => {
    expect(relativeTime(text, now)).toBe(want);
  });

  it('a draft saved 40 days ago shows its date', () => {
    expect(relativeTime(ago(40 * 86400), now)).toMatch(/2026/);
  });
});

describe('quotation copy', () => {
  const record = new backend.ArchivedQuotation({
    QuoteNumber: 'Q-2026-0007',
    RevisionNumber: 3,
    CustomerCode: 4,
    RecipientName: 'Budi',
    RecipientAddress: 'Jl. Merdeka 1',
    Currency: 'USD',
    Subject: 'Pumps',
    Incoterm: 'FOB',
    ValidityDays: 30,
    PaymentTermDays: 14,
    LeadTimeYears: 0,
    LeadTimeMonths: 1,
    LeadTimeWeeks: 2,
    LeadTimeDays: 3,
    DiscountPercent: 5,
    TaxZone: 'NonFTZ',
    TaxType: 'Goods',
    ServiceCategory: '',
    TaxCategory: '',
    Items: [
      {
        Description: 'Pump set',
        Qty: 1,
        UoM: 'Set',
        UnitPrice: 900,
        ListUnitPrice: 1200,
        MarginEnabled: true,
        MarginPercent: 20,
        Subs: [{ Description: 'Motor', Qty: 2, UoM: 'Pc', OriginalUnitPrice: 400, MarginEnabled: false, MarginPercent: 0, DiscountEnabled: true, DiscountPercent: 5, Details: ['3 kW'] }],
      },
    ],
  });

  it('writes the members in order, taking each line at cost and filling what is absent', () => {
    const copy = JSON.parse(buildQuotationCopy(record));
    expect(Object.keys(copy)).toEqual(['kind', 'version', 'source', 'quotation']);
    expect(copy.kind).toBe('kivo.quotation-copy');
    expect(copy.version).toBe(1);
    expect(copy.source).toEqual({ quoteNumber: 'Q-2026-0007', revision: 3 });
    expect(Object.keys(copy.quotation)).toEqual([
      'customerCode', 'recipientName', 'recipientAddress', 'currency', 'subject', 'incoterm', 'validityDays',
      'paymentTermDays', 'leadTimeYears', 'leadTimeMonths', 'leadTimeWeeks', 'leadTimeDays', 'discountPercent',
      'taxZone', 'taxType', 'serviceCategory', 'taxCategory', 'note', 'items',
    ]);
    expect(copy.quotation.note).toBe('');
    expect(copy.quotation.items).toEqual([
      {
        description: 'Pump set',
        qty: 1,
        uom: 'Set',
        unitCost: 900,
        marginEnabled: true,
        marginPercent: 20,
        discountEnabled: false,
        discountPercent: 0,
        showSubPrices: false,
        subItems: [
          { description: 'Motor', qty: 2, uom: 'Pc', unitCost: 400, marginEnabled: false, marginPercent: 0, discountEnabled: true, discountPercent: 5, details: ['3 kW'] },
        ],
      },
    ]);
  });
});
