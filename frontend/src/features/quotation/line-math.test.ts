import { describe, expect, it } from 'vitest';
import type { CurrencyRow } from '../../lib/money';
import { blankItem, newSubItem } from './editor-model';
import {
  blendedMarginLabel,
  computeLiveTotals,
  discountInput,
  lineTotal,
  marginInput,
  marginSummary,
  moneyFieldValue,
  partsTotals,
  quantityInput,
  sanitizeDecimalQuantity,
  unitPrices,
} from './line-math';

const IDR: CurrencyRow = { code: 'IDR', exponent: 0, symbol: 'Rp', position: 'before', groupSep: '.', decimalSep: ',', symbolSpaced: false };
const USD: CurrencyRow = { code: 'USD', exponent: 2, symbol: '$', position: 'before', groupSep: ',', decimalSep: '.', symbolSpaced: false };

describe('line arithmetic', () => {
  it.each([
    ['2.5 of 333 rounds half up', 333, '2.5', 833n],
    ['a comma is a decimal point', 333, '2,5', 833n],
    ['0.00005 is nothing', 1000, '0.00005', 0n],
    ['a blank quantity', 1000, '', 0n],
    ['a negative quantity', 1000, '-2', 0n],
    ['beyond 2^53 stays exact', 9007199254740993n, '2', 18014398509481986n],
  ])('%s', (_name, unit, qty, want) => {
    expect(lineTotal(unit, qty)).toBe(want);
  });

  it('applies the margin, then the discount, truncating', () => {
    const line = { marginEnabled: true, marginPercent: '10', discountEnabled: true, discountPercent: '5' };
    expect(unitPrices('1000', line)).toEqual({ cost: 1000n, list: 1100n, sell: 1045n });
    expect(marginSummary(IDR, { ...line, unitPrice: '1000' })).toBe('\u22125% · +Rp45/unit');
    expect(marginSummary(IDR, { ...line, discountPercent: '20', unitPrice: '1000' })).toBe('\u221220% · \u2212Rp120/unit');
    expect(marginSummary(IDR, { ...line, discountEnabled: false, unitPrice: '1000' })).toBe('+10% · +Rp100/unit');
    expect(marginSummary(IDR, { ...line, marginEnabled: false, discountEnabled: false, unitPrice: '1000' })).toBe('No margin');
  });

  it('sums the parts and labels their blended margin', () => {
    const parts = [
      { ...newSubItem(1), unitCost: '300', qty: '2', marginEnabled: true, marginPercent: '10' },
      { ...newSubItem(2), unitCost: '100', qty: '1' },
    ];
    const t = partsTotals(parts);
    expect(t).toEqual({ cost: 700n, sell: 760n });
    expect(blendedMarginLabel(t.cost, t.sell)).toBe('≈9% overall margin');
    expect(blendedMarginLabel(100n, 150n)).toBe('50% overall margin');
  });
});

describe('grid inputs', () => {
  it.each([
    ['IDR grouped', IDR, '1.500.000', '1500000'],
    ['IDR bare', IDR, '1500000', '1500000'],
    ['IDR with symbol', IDR, 'Rp 1.500', '1500'],
    ['USD decimals', USD, '12.50', '1250'],
    ['USD bare is minor units', USD, '1250', '1250'],
    ['unreadable keeps its digits', USD, '1.2.3', '123'],
    ['symbol without digits', USD, '$', ''],
    ['empty', USD, '', ''],
    ['a formatted zero', IDR, 'Rp0', '0'],
  ])('money field: %s', (_name, row, typed, want) => {
    expect(moneyFieldValue(row, typed)).toBe(want);
  });

  it.each([
    [quantityInput, '12a3', '123'],
    // A decimal separator stays for the prepare to refuse: dropping it made "1,5" fifteen.
    [quantityInput, '1,5', '1,5'],
    [quantityInput, '2.5 pcs', '2.5'],
    [marginInput, '1500', '1000'],
    [marginInput, '', '0'],
    [discountInput, '150', '100'],
    [discountInput, '07', '7'],
    [sanitizeDecimalQuantity, '1.2.34567', '1.2.34567'],
    [sanitizeDecimalQuantity, '1,5', '1,5'],
    [sanitizeDecimalQuantity, '1,23456', '1,2345'],
    [sanitizeDecimalQuantity, '0.00005', '0.0000'],
  ])('%o keeps %s as %s', (fn, typed, want) => {
    expect(fn(typed)).toBe(want);
  });
});

describe('live totals', () => {
  const line = (unitPrice: string, qty = '1') => ({ ...blankItem(0, 'Pc'), description: 'x', unitPrice, qty });
  const totals = (taxZone: string, taxType: string, serviceCategory = '', discountPercent = 0, price = '800') =>
    computeLiveTotals({ items: [line(price)], discountPercent, taxZone, taxType, serviceCategory });

  it.each([
    ['FTZ goods carry no tax', totals('FTZ', 'Goods'), { ppn: 0n, pph22: 0n, customerGrand: 800n }],
    ['non-FTZ goods add PPN', totals('NonFTZ', 'Goods'), { ppn: 88n, customerGrand: 888n }],
    ['construction services withhold PPh22', totals('NonFTZ', 'Services', 'Construction'), { ppn: 0n, pph22: 14n, grandAfterTax: 786n }],
    ['a discount before tax', totals('NonFTZ', 'Goods', '', 10), { discount: 80n, grandBeforeTax: 720n, ppn: 79n }],
  ])('%s', (_name, got, want) => {
    expect(got).toMatchObject(want);
  });

  it('shows a loss when cost exceeds the sell after tax', () => {
    const t = computeLiveTotals({
      items: [{ ...line('1000'), discountEnabled: true, discountPercent: '50' }],
      discountPercent: 0,
      taxZone: 'FTZ',
      taxType: 'Goods',
      serviceCategory: '',
    });
    expect(t.nettProfit).toBe(-500n);
    expect(t.hasMarginedLine).toBe(true);
  });
});
