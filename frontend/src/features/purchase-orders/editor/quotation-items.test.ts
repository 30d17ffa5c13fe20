import { describe, expect, it } from 'vitest';
import { groupQuotationLines, linesFromQuotationItem, quotationItemCovered } from './quotation-items';
import { IDR, line, sourceLine } from '../test-fixtures';

const split = [
  sourceLine({ QuotationItemNo: 2, QuotationSubNo: 1, ParentDescription: 'Trays', Description: 'Tray', UoM: 'm', QuantityScaled: 15000, UnitPriceMinor: 1001, DiscountEnabled: true, DiscountPercent: 10 }),
  sourceLine({ QuotationItemNo: 2, QuotationSubNo: 2, Description: 'Cover', UoM: 'm', QuantityScaled: 10000, UnitPriceMinor: 200, DescriptionLines: ['zinc'] }),
  sourceLine({ QuotationItemNo: 2, QuotationSubNo: 3, Description: 'Bolt', UoM: 'Pc', QuantityScaled: 40000, UnitPriceMinor: 25 }),
];

describe('groupQuotationLines', () => {
  it('keeps first-seen order and lets an item line replace its entry in place', () => {
    const items = groupQuotationLines([
      sourceLine({ QuotationItemNo: 3, Description: 'First' }),
      sourceLine({ QuotationItemNo: 1, Description: 'One' }),
      sourceLine({ QuotationItemNo: 3, Description: 'Second', DescriptionLines: ['a'] }),
    ]);
    expect(items.map((i) => [i.label, i.description, i.descriptionLines])).toEqual([
      ['3', 'Second', ['a']],
      ['1', 'One', []],
    ]);
  });

  it('prices an item shown by its sub-items as the sum of their nets', () => {
    const [item] = groupQuotationLines(split);
    expect(item).toMatchObject({ itemNo: 2, label: '2', description: 'Trays', uom: 'm', quantityScaled: 10000, discountEnabled: false });
    expect(item.subItems.map((s) => [s.key, s.label, s.subNo])).toEqual([
      ['2.1', '2.1', 1],
      ['2.2', '2.2', 2],
      ['2.3', '2.3', 3],
    ]);
    // 1.5 × 1,001 = 1,501.5 → 1,502; less 10 % = 1,351.8 → 1,352; then 200 and 100.
    expect(item.unitPriceMinor).toBe(1352 + 200 + 100);
  });

  it('names a placeholder item after its number when the line has no parent description', () => {
    expect(groupQuotationLines([sourceLine({ QuotationItemNo: 5, QuotationSubNo: 1, ParentDescription: '' })])[0].description).toBe('Quotation item 5');
  });
});

describe('quotationItemCovered', () => {
  const [item] = groupQuotationLines(split);
  const lines = () => linesFromQuotationItem(item, IDR, 0);

  it('is covered by the lines the ghost itself makes, even without an item number', () => {
    expect(quotationItemCovered(item, lines(), IDR)).toBe(true);
    expect(quotationItemCovered(item, lines().map((l) => ({ ...l, quotationItemNo: null })), IDR)).toBe(true);
  });

  it.each([
    ['outer spaces in a description', { description: '  Tray ' }, true],
    ['a unit in another letter case', { uom: 'M' }, false],
    ['another item number', { quotationItemNo: 3 }, false],
    ['another discount percent', { discountPercent: '11' }, false],
    ['an unreadable quantity', { quantity: 'x' }, false],
    ['the same quantity written otherwise', { quantity: '1,50' }, true],
  ])('with %s on the first sub-item line', (_name, patch, covered) => {
    const changed = lines();
    changed[0] = { ...changed[0], ...patch };
    expect(quotationItemCovered(item, changed, IDR)).toBe(covered);
  });

  it('needs every sub-item', () => {
    expect(quotationItemCovered(item, lines().slice(0, 2), IDR)).toBe(false);
  });

  it('checks only the first line naming a plain item', () => {
    const [plain] = groupQuotationLines([sourceLine({ QuotationItemNo: 4, Description: 'Pump', DescriptionLines: ['a', 'b'] })]);
    const exact = linesFromQuotationItem(plain, IDR, 0)[0];
    expect(quotationItemCovered(plain, [exact], IDR)).toBe(true);
    expect(quotationItemCovered(plain, [{ ...exact, descriptionLines: ['b', 'a'] }, exact], IDR)).toBe(false);
    expect(quotationItemCovered(plain, [line({ quotationItemNo: 4, quotationSubNo: 1 }), exact], IDR)).toBe(true);
  });
});

describe('linesFromQuotationItem', () => {
  it('makes one grouped line per sub-item under consecutive keys', () => {
    const made = linesFromQuotationItem(groupQuotationLines(split)[0], IDR, 7);
    expect(made.map((l) => [l.key, l.quotationItemNo, l.quotationSubNo, l.groupKey, l.parentDescription, l.quantity, l.unitPrice])).toEqual([
      [7, 2, 1, 'q:2', 'Trays', '1.5', 'Rp1.001'],
      [8, 2, 2, 'q:2', 'Trays', '1', 'Rp200'],
      [9, 2, 3, 'q:2', 'Trays', '4', 'Rp25'],
    ]);
    expect(made[0]).toMatchObject({ discountEnabled: true, discountPercent: '10', persistedClientKey: null });
    expect(made[1].descriptionLines).toEqual(['zinc']);
    expect(new Set(made.map((l) => l.clientKey)).size).toBe(3);
  });

  it('makes a single plain line for an item without sub-items', () => {
    const [plain] = groupQuotationLines([sourceLine({ QuotationItemNo: 4, Description: 'Pump', QuantityScaled: 20000, UnitPriceMinor: 5000 })]);
    expect(linesFromQuotationItem(plain, IDR, 0)).toEqual([
      expect.objectContaining({ key: 0, quotationItemNo: 4, quotationSubNo: null, groupKey: '', parentDescription: '', description: 'Pump', quantity: '2', unitPrice: 'Rp5.000' }),
    ]);
  });
});
