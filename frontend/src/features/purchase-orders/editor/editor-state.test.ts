import { describe, expect, it } from 'vitest';
import {
  blankPurchaseOrder,
  editorBaseline,
  isEditorDirty,
  newClientKey,
  orderToEditorState,
  printedTotalsKnownOf,
  purchaseOrderEditorReducer as reduce,
  purchaseOrderSourceState,
} from './editor-state';
import { IDR, USD, editorState, item, line, order } from '../test-fixtures';

describe('purchaseOrderSourceState', () => {
  it.each([
    [{ SourceState: 'former', SourceMissing: false, QuotationID: 7 }, 'former'],
    [{ SourceState: '', SourceMissing: true, QuotationID: 7 }, 'former'],
    [{ SourceState: '', SourceMissing: false, QuotationID: 0 }, 'never'],
    [{ SourceState: '', SourceMissing: false, QuotationID: 7 }, 'live'],
    [{ SourceState: 'Live', SourceMissing: false, QuotationID: 0 }, 'never'],
  ] as const)('%j is %s', (fields, state) => {
    expect(purchaseOrderSourceState(order(fields))).toBe(state);
  });

  it('takes printed totals as known unless the order never had a source', () => {
    expect(printedTotalsKnownOf(order({ PrintedTotalsKnown: false, SourceState: 'live' }))).toBe(false);
    expect(printedTotalsKnownOf(order({ PrintedTotalsKnown: undefined, SourceState: 'former' }))).toBe(true);
    expect(printedTotalsKnownOf(order({ PrintedTotalsKnown: undefined, SourceState: 'never', QuotationID: 0 }))).toBe(false);
  });
});

describe('orderToEditorState', () => {
  const loaded = orderToEditorState(
    order({
      PODate: null,
      TaxType: '',
      ServiceCategory: '',
      TaxCategory: 'SupplyInstallConstruction',
      PrintedGrandTotalMinor: 1110,
      Items: [
        item({ ID: 11, ClientKey: 'client:a', QuantityScaled: 12500, UnitPriceMinor: 150000, DiscountEnabled: true, DiscountPercent: 10 }),
        item({ ID: 12, ClientKey: '', QuotationItemNo: 2, QuotationSubNo: 1, GroupKey: 'q:2', DescriptionLines: ['one'] }),
      ],
    }),
    IDR,
  );

  it('turns items into lines with texts for the editor', () => {
    expect(loaded.lines[0]).toMatchObject({
      key: 0,
      clientKey: 'client:a',
      persistedId: 11,
      persistedClientKey: 'client:a',
      quantity: '1.25',
      unitPrice: 'Rp150.000',
      discountEnabled: true,
      discountPercent: '10',
      quotationItemNo: null,
    });
    expect(loaded.lines[1]).toMatchObject({ key: 1, persistedClientKey: '', quotationItemNo: 2, quotationSubNo: 1, groupKey: 'q:2', descriptionLines: ['one'] });
    expect(loaded.lines[1].clientKey).toMatch(/^client:/);
    expect(loaded.nextKey).toBe(2);
  });

  it('fills the tax basis from the older category and starts clean', () => {
    expect(loaded).toMatchObject({ taxType: 'Services', serviceCategory: 'Construction', version: 5, saving: false, error: null });
    expect(loaded.header.poDate).toBe('');
    expect(loaded.printedTotals.grandTotalMinor).toBe(1110);
    expect(isEditorDirty(loaded)).toBe(false);
  });
});

describe('dirty state', () => {
  const clean = orderToEditorState(order({ Items: [item({ ID: 1 })] }), IDR);

  it('is dirty after an edit and clean again when the edit is undone by hand', () => {
    const edited = reduce(clean, { type: 'headerChanged', patch: { poNumber: 'PO-2' } });
    expect(isEditorDirty(edited)).toBe(true);
    expect(isEditorDirty(reduce(edited, { type: 'headerChanged', patch: { poNumber: 'PO-1' } }))).toBe(false);
  });

  it('ignores keys, client keys, version and save status', () => {
    const moved = { ...clean, version: 9, saving: true, error: 'x', lines: clean.lines.map((l) => ({ ...l, key: 40, clientKey: 'client:z' })) };
    expect(editorBaseline(moved)).toBe(clean.baseline);
  });
});

describe('purchaseOrderEditorReducer', () => {
  const start = editorState([line({ key: 3 })], { nextKey: 4 });

  it('adds a blank line under the next key', () => {
    const next = reduce(start, { type: 'lineAdded', uom: 'Lot' });
    expect(next.nextKey).toBe(5);
    expect(next.lines[1]).toMatchObject({ key: 4, uom: 'Lot', quantity: '1', unitPrice: '0', discountEnabled: false, discountPercent: '0', description: '' });
    expect(next.lines[1].persistedId).toBeUndefined();
  });

  it('keeps the next key above every replaced line', () => {
    expect(reduce(start, { type: 'linesReplaced', lines: [line({ key: 10 })] }).nextKey).toBe(11);
    expect(reduce(start, { type: 'linesReplaced', lines: [line({ key: 0 })] }).nextKey).toBe(4);
  });

  it.each([
    [{ taxType: 'Goods' }, { serviceCategory: 'Construction', taxType: 'Services' }, { taxType: 'Goods', serviceCategory: '', ppnBps: 1100 }],
    [{ taxType: 'Services' }, { serviceCategory: '', taxType: 'Goods' }, { serviceCategory: 'NonConstruction', ppnBps: 0 }],
    [{ taxZone: 'FTZ' }, { taxType: 'Goods', serviceCategory: '' }, { ppnBps: 0 }],
    [{ taxZone: 'Elsewhere' }, {}, { ppnBps: 0 }],
  ])('a source basis patch %j derives the rate again', (patch, before, after) => {
    expect(reduce({ ...start, ...before }, { type: 'sourceBasisChanged', patch })).toMatchObject(after);
  });

  it('rewrites prices in the new currency without converting them', () => {
    const s = editorState([line({ unitPrice: 'Rp150.000' }), line({ unitPrice: '12,5' })]);
    const next = reduce(s, { type: 'currencyChanged', code: 'USD', from: IDR, to: USD });
    expect(next.currency).toBe('USD');
    expect(next.lines.map((l) => l.unitPrice)).toEqual(['$1,500.00', '12,5']);
  });

  it('runs a save through its states', () => {
    let s = reduce(start, { type: 'saveStarted' });
    expect(s).toMatchObject({ saving: true, error: null });
    s = reduce(s, { type: 'saveFailed', error: 'boom' });
    expect(s).toMatchObject({ saving: false, error: 'boom' });
    s = reduce(reduce(s, { type: 'saveStarted' }), { type: 'saveConflict' });
    expect(s).toMatchObject({ saving: false, error: null });
    s = reduce(s, { type: 'created', orderId: 77, version: 1 });
    expect(s).toMatchObject({ orderId: 77, version: 1, baseline: start.baseline });
    expect(reduce(s, { type: 'versionAdopted', version: 3 }).version).toBe(3);
  });

  it('keeps every line’s client key when the service renumbers and re-keys them', () => {
    const before = editorState(
      [line({ key: 5, clientKey: 'client:new', description: 'A' }), line({ key: 6, clientKey: 'client:old', persistedId: 31, description: 'B' })],
      { nextKey: 9, saving: true },
    );
    const saved = order({
      Version: 6,
      Items: [
        item({ ID: 40, ClientKey: 'client:new', Description: 'A' }),
        item({ ID: 31, ClientKey: 'client:alias', Description: 'B' }),
        item({ ID: 50, ClientKey: null, Description: 'C' }),
      ],
    });
    const next = reduce(before, { type: 'saveSucceeded', order: saved, currency: IDR });
    expect(next.lines.map((l) => [l.key, l.clientKey, l.persistedId, l.persistedClientKey])).toEqual([
      [0, 'client:new', 40, 'client:new'],
      [1, 'client:old', 31, 'client:alias'],
      [2, next.lines[2].clientKey, 50, null],
    ]);
    expect(next).toMatchObject({ version: 6, saving: false, error: null, nextKey: 9 });
    expect(isEditorDirty(next)).toBe(false);
  });
});

describe('blankPurchaseOrder', () => {
  it('builds a never-saved draft with the derived rate', () => {
    const draft = blankPurchaseOrder({ currency: 'IDR', taxZone: 'NonFTZ', taxType: 'Goods', serviceCategory: '', receivedDate: '2026-03-01' });
    expect(draft).toMatchObject({
      State: 'draft',
      ID: 0,
      Version: 0,
      Items: [],
      ReceivedDate: '2026-03-01',
      PaymentTerms: '',
      TaxCategory: '',
      PpnBps: 1100,
      SourceMissing: true,
      SourceState: 'never',
      PrintedTotalsKnown: false,
      PODate: null,
      ConfirmationNumber: null,
    });
    expect(orderToEditorState(draft, IDR).sourceState).toBe('never');
  });

  it('gives rate 0 for a basis the service would refuse', () => {
    expect(blankPurchaseOrder({ currency: 'IDR', taxZone: 'NonFTZ', taxType: 'Services', serviceCategory: '', receivedDate: '' }).PpnBps).toBe(0);
  });
});

describe('newClientKey', () => {
  it('falls back to a local key when the platform has no random UUID', () => {
    const original = globalThis.crypto.randomUUID;
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: () => { throw new Error('no'); }, configurable: true });
    try {
      expect(newClientKey()).toMatch(/^client:local-[0-9a-z]+-[0-9a-z]+$/);
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true });
    }
    expect(newClientKey()).toMatch(/^client:[0-9a-f-]{36}$/);
  });
});
