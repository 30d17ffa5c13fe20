import { describe, expect, it } from 'vitest';
import {
  applyPurchaseOrderDefaults,
  clampedDigits,
  clearQuotationDefaults,
  dayRange,
  defaultDeviceSettings,
  isIsoDate,
  loadDeviceSettings,
  pageSizeRange,
  purchaseOrderSettingsKey,
  quotationSettingsKey,
  savePurchaseOrderDefaults,
  saveQuotationDefaults,
} from './device-settings';

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

const refusing = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('denied');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

const stored = (settings: unknown, version: unknown = 1) => JSON.stringify({ version, settings });
const quotation = (settings: unknown, version?: unknown) =>
  loadDeviceSettings(memoryStorage({ [quotationSettingsKey(7)]: stored(settings, version) }), 7).quotation;
const purchaseOrder = (settings: unknown) =>
  loadDeviceSettings(memoryStorage({ [purchaseOrderSettingsKey(7)]: stored(settings) }), 7).purchaseOrder;

describe('loading device settings', () => {
  const defaults = defaultDeviceSettings();

  it.each<[string, Record<string, string>]>([
    ['nothing stored', {}],
    ['text that is not JSON', { [quotationSettingsKey(7)]: '{oops', [purchaseOrderSettingsKey(7)]: 'nope' }],
    ['a newer format', { [quotationSettingsKey(7)]: stored({ validityDays: 45 }, 2) }],
    ['a version given as text', { [quotationSettingsKey(7)]: stored({ validityDays: 45 }, '1') }],
    ['a value that is not an object', { [quotationSettingsKey(7)]: '[1,2]', [purchaseOrderSettingsKey(7)]: '"x"' }],
    ['settings that are not an object', { [quotationSettingsKey(7)]: stored('validity') }],
  ])('%s gives the defaults', (_n, entries) => {
    expect(loadDeviceSettings(memoryStorage(entries), 7)).toEqual(defaults);
  });

  it.each<[string, unknown, unknown]>([
    ['no storage', null, 7],
    ['a refusing storage', refusing, 7],
    ['no user', memoryStorage({ [quotationSettingsKey(0)]: stored({ validityDays: 45 }) }), 0],
    ['a fractional user id', memoryStorage({ 'kivo-quotation-settings:7.5': stored({ validityDays: 45 }) }), 7.5],
    ['a user id given as text', memoryStorage({ [quotationSettingsKey(7)]: stored({ validityDays: 45 }) }), '7'],
  ])('%s gives the defaults', (_n, storage, userId) => {
    expect(loadDeviceSettings(storage as never, userId)).toEqual(defaults);
  });

  it('keeps each user to their own key', () => {
    const storage = memoryStorage({ [quotationSettingsKey(7)]: stored({ validityDays: 45 }) });
    expect(loadDeviceSettings(storage, 7).quotation.validityDays).toBe(45);
    expect(loadDeviceSettings(storage, 8).quotation.validityDays).toBe(30);
  });

  it.each([0, 256, 30.5, '30', null, -1])('a stored validity of %j loads as 30', (validityDays) => {
    expect(quotation({ validityDays, paymentTermDays: 255 })).toMatchObject({ validityDays: 30, paymentTermDays: 255 });
  });

  it.each<[string, object, object]>([
    ['goods drop a construction category', { taxType: 'Goods', serviceCategory: 'Construction' }, { taxType: 'Goods', serviceCategory: '' }],
    ['services keep construction', { taxType: 'Services', serviceCategory: 'Construction' }, { serviceCategory: 'Construction' }],
    ['services with an unknown category', { taxType: 'Services', serviceCategory: 'Mining' }, { serviceCategory: 'NonConstruction' }],
    ['services without a category', { taxType: 'Services' }, { serviceCategory: 'NonConstruction' }],
    ['a tax type in other case', { taxType: 'services' }, { taxType: 'Goods', serviceCategory: '' }],
    ['the non-FTZ zone', { taxZone: 'NonFTZ' }, { taxZone: 'NonFTZ' }],
    ['an unknown zone', { taxZone: 'Batam' }, { taxZone: 'FTZ' }],
    ['a 200-code-point subject', { subject: '😀'.repeat(200) }, { subject: '😀'.repeat(200) }],
    ['a 201-code-point subject (not cut)', { subject: 'a'.repeat(201) }, { subject: '' }],
    ['a subject that is not text', { subject: 12 }, { subject: '' }],
  ])('quotation defaults: %s', (_n, settings, expected) => {
    expect(quotation(settings)).toMatchObject(expected);
  });

  it.each<[string, object, object]>([
    ['a real date, trimmed', { receivedDate: ' 2024-02-29 ' }, { receivedDate: '2024-02-29' }],
    ['the 30th of February', { receivedDate: '2025-02-30' }, { receivedDate: '' }],
    ['the 29th of February in a common year', { receivedDate: '2025-02-29' }, { receivedDate: '' }],
    ['a date in another format', { receivedDate: '01/03/2025' }, { receivedDate: '' }],
    ['a known Incoterm', { incoterms: 'DDP' }, { incoterms: 'DDP' }],
    ['an Incoterm in lower case', { incoterms: 'ddp' }, { incoterms: 'EXW' }],
    ['page size 100', { listPageSize: 100 }, { listPageSize: 100 }],
    ['page size 101', { listPageSize: 101 }, { listPageSize: 15 }],
    ['501 code points of payment terms', { paymentTerms: 'x'.repeat(501) }, { paymentTerms: '' }],
    ['500 code points of payment terms', { paymentTerms: 'x'.repeat(500) }, { paymentTerms: 'x'.repeat(500) }],
  ])('purchase-order defaults: %s', (_n, settings, expected) => {
    expect(purchaseOrder(settings)).toMatchObject(expected);
  });
});

describe('saving and clearing', () => {
  it('stores only sanitised values, in the versioned envelope', () => {
    const storage = memoryStorage();
    saveQuotationDefaults(storage, 7, {
      validityDays: 999,
      paymentTermDays: 14,
      taxZone: 'NonFTZ',
      taxType: 'Goods',
      serviceCategory: 'Construction',
      subject: 'Pumps',
    });
    expect(JSON.parse(storage.map.get(quotationSettingsKey(7)) ?? '')).toEqual({
      version: 1,
      settings: { validityDays: 30, paymentTermDays: 14, taxZone: 'NonFTZ', taxType: 'Goods', serviceCategory: '', subject: 'Pumps' },
    });
    savePurchaseOrderDefaults(storage, 7, { paymentTerms: 'Net 30', incoterms: 'FOB', receivedDate: '2025-13-01', listPageSize: 40 });
    expect(loadDeviceSettings(storage, 7).purchaseOrder).toEqual({
      paymentTerms: 'Net 30',
      incoterms: 'FOB',
      receivedDate: '',
      listPageSize: 40,
    });
  });

  it('clear brings the defaults back', () => {
    const storage = memoryStorage({ [quotationSettingsKey(7)]: stored({ validityDays: 45 }) });
    clearQuotationDefaults(storage, 7);
    expect(storage.map.has(quotationSettingsKey(7))).toBe(false);
  });

  it('writes nothing without a usable user, and shrugs off a refusing storage', () => {
    const storage = memoryStorage();
    saveQuotationDefaults(storage, 0, defaultDeviceSettings().quotation);
    saveQuotationDefaults(storage, Number.NaN, defaultDeviceSettings().quotation);
    expect(storage.map.size).toBe(0);
    expect(() => saveQuotationDefaults(refusing, 7, defaultDeviceSettings().quotation)).not.toThrow();
    expect(() => clearQuotationDefaults(refusing, 7)).not.toThrow();
  });
});

describe('dates and numbers', () => {
  it.each([
    ['', true],
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2025-04-31', false],
    ['2025-00-10', false],
    ['2025-1-10', false],
    [' 2025-01-10', false],
  ])('isIsoDate(%j) is %s', (text, ok) => {
    expect(isIsoDate(text)).toBe(ok);
  });

  it.each([
    ['abc', 1, pageSizeRange],
    ['250', 100, pageSizeRange],
    ['', 1, dayRange],
    ['0', 1, dayRange],
    ['4a5', 45, dayRange],
    ['99999999999999999999', 255, dayRange],
  ])('typing %j stores %i', (text, n, range) => {
    expect(clampedDigits(text, range)).toBe(n);
  });
});

describe('applying purchase-order defaults to a new draft', () => {
  const defaults = { paymentTerms: '30 days', incoterms: 'FOB', receivedDate: '', listPageSize: 15 };
  const evening = Date.parse('2025-03-01T20:00:00Z');

  it('fills only what the quotation revision left empty', () => {
    const order = { ID: 4, PaymentTerms: 'Net 14', Incoterms: ' ', ReceivedDate: '' };
    expect(applyPurchaseOrderDefaults(order, defaults, evening)).toEqual({
      ID: 4,
      PaymentTerms: 'Net 14',
      Incoterms: 'FOB',
      ReceivedDate: '2025-03-02',
    });
  });

  it('prefers a stored received date to today', () => {
    const order = { PaymentTerms: '', Incoterms: '', ReceivedDate: '' };
    expect(applyPurchaseOrderDefaults(order, { ...defaults, receivedDate: '2025-02-01' }, evening).ReceivedDate).toBe(
      '2025-02-01',
    );
  });
});
