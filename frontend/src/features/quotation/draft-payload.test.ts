import { describe, expect, it } from 'vitest';
import { decodeDraftPayload, draftPayloadText } from './draft-payload';
import { blankItem, defaultDetails, newSubItem } from './editor-model';

describe('draft payload', () => {
  it('writes the stored keys in their order and reads them back', () => {
    const item = { ...blankItem(0, 'Pc'), description: 'Pump', bullets: ['x'], subItems: [newSubItem(3, 'Seal', 'Pc')] };
    const text = draftPayloadText({ items: [item], details: { ...defaultDetails, subject: 'S' }, customerId: 7 });
    const value = JSON.parse(text);
    expect(Object.keys(value)).toEqual(['items', 'details', 'customerId']);
    expect(Object.keys(value.items[0])).toEqual([
      'key', 'description', 'bullets', 'qty', 'uom', 'unitPrice', 'marginEnabled', 'marginPercent',
      'discountEnabled', 'discountPercent', 'subItems', 'showSubPrices',
    ]);
    expect(Object.keys(value.items[0].subItems[0])).toEqual([
      'id', 'description', 'qty', 'uom', 'unitCost', 'marginEnabled', 'marginPercent', 'discountEnabled',
      'discountPercent', 'bullets',
    ]);
    expect(Object.keys(value.details)).toEqual([
      'subject', 'recipientName', 'validity', 'paymentTerm', 'leadTimeYears', 'leadTimeMonths', 'leadTimeWeeks',
      'leadTimeDays', 'discountPercent', 'incoterm', 'taxZone', 'taxType', 'serviceCategory', 'note',
    ]);
    const back = decodeDraftPayload(text)!;
    // Parts are renumbered from 1 on every line when read.
    expect(back.items[0].subItems[0].id).toBe(1);
    expect(back.items[0].description).toBe('Pump');
    expect(back.details.subject).toBe('S');
    expect(back.customerId).toBe(7);
  });

  it.each([
    ['a JSON array', '[]'],
    ['JSON null', 'null'],
    ['text that is not JSON', 'draft'],
    ['a number', '5'],
  ])('gives nothing for %s', (_name, text) => {
    expect(decodeDraftPayload(text)).toBeNull();
  });

  it('reads an empty object as no lines, default details and client 0', () => {
    expect(decodeDraftPayload('{}')).toEqual({ items: [], details: defaultDetails, customerId: 0 });
  });

  it('takes the older lead time member as days and drops it', () => {
    const d = decodeDraftPayload('{"details":{"leadTime":5}}')!.details;
    expect(d.leadTimeDays).toBe(5);
    expect('leadTime' in d).toBe(false);
  });

  it('fills wrong-typed members with their defaults', () => {
    const p = decodeDraftPayload(
      JSON.stringify({
        items: [{ description: 3, qty: null, marginEnabled: 'true', bullets: ['a', 2, 'b'], subItems: [{}, { uom: 'm' }] }],
        details: { validity: '10', taxZone: 'NonFTZ', note: null, extra: 'kept' },
        customerId: '4',
      }),
    )!;
    const item = p.items[0];
    expect(item).toMatchObject({ key: 0, description: '', qty: '1', uom: 'Lot', marginEnabled: false, bullets: ['a', 'b'] });
    expect(item.subItems.map((s) => [s.id, s.uom])).toEqual([[1, 'Lot'], [2, 'm']]);
    expect(p.details).toMatchObject({ validity: 30, taxZone: 'NonFTZ', note: '', extra: 'kept' });
    expect(p.customerId).toBe(0);
  });
});
