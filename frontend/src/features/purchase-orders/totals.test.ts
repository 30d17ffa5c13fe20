import { describe, expect, it } from 'vitest';
import { calculatePurchaseOrderTotals } from './totals';
import { IDR, USD, editorState, line } from './test-fixtures';

const MAX = 9007199254740991;

function totalsOf(lines: Parameters<typeof editorState>[0], ppnBps = 0, currency = IDR) {
  return calculatePurchaseOrderTotals(editorState(lines, { ppnBps }), currency);
}

describe('calculatePurchaseOrderTotals', () => {
  it('prices the worked example as the service does', () => {
    const r = totalsOf([line({ quantity: '1.5', unitPrice: '10000' }), line({ quantity: '3', unitPrice: '3333', discountEnabled: true, discountPercent: '10' })], 1100);
    expect(r.error).toBeNull();
    expect(r.lines).toEqual([
      { grossMinor: 15000, discountMinor: 0, netMinor: 15000 },
      { grossMinor: 9999, discountMinor: 999, netMinor: 9000 },
    ]);
    expect(r.totals).toEqual({
      grossMinor: 24999n,
      rowDiscountMinor: 999n,
      subtotalMinor: 24000n,
      discountMinor: 0n,
      afterDiscountMinor: 24000n,
      ppnMinor: 2640n,
      grandTotalMinor: 26640n,
    });
  });

  it.each([
    ['0.0001', '5000', false, '0', 1],
    ['0.0001', '4999', false, '0', 0],
    ['2.5', '1', false, '0', 3],
    ['1.2345', '678', false, '0', 837],
    ['1', '100', true, '33', 67],
    ['1', '99', true, '33', 67],
    ['1', '100', false, '30', 100],
  ])('quantity %s at %s (discount %s %s%%) nets %d', (quantity, unitPrice, discountEnabled, discountPercent, net) => {
    expect(totalsOf([line({ quantity, unitPrice, discountEnabled, discountPercent })]).lines[0]?.netMinor).toBe(net);
  });

  it('truncates PPN', () => {
    expect(totalsOf([line({ quantity: '1', unitPrice: '999' })], 1100).totals?.ppnMinor).toBe(109n);
  });

  it('has zero totals without lines', () => {
    expect(totalsOf([], 1100)).toMatchObject({ lines: [], error: null, totals: { subtotalMinor: 0n, grandTotalMinor: 0n } });
  });

  it('computes beyond 2^53 exactly instead of in floating point', () => {
    // 3 × 3002399751580330 is exact in integers but not as a double product.
    const r = totalsOf([line({ quantity: '3', unitPrice: '3002399751580330' })]);
    expect(r.totals?.grandTotalMinor).toBe(9007199254740990n);
  });

  it('reports the first problem but evaluates every line', () => {
    const r = totalsOf([
      line({ quantity: '1', unitPrice: '10' }),
      line({ quantity: '0', unitPrice: 'x' }),
      line({ quantity: '1', unitPrice: '-5' }),
    ]);
    expect(r.error).toBe('Line 2: quantity must be positive with up to 4 decimal places and within the supported range.');
    expect(r.totals).toBeNull();
    expect(r.lines).toEqual([{ grossMinor: 10, discountMinor: 0, netMinor: 10 }, null, null]);
  });

  it.each([
    [[line({ quantity: '1', unitPrice: '1.000,5' })], USD, 'Line 1: unit price must be a nonnegative USD amount within the supported range.'],
    [[line({ discountEnabled: false, discountPercent: '150' })], IDR, 'Line 1: discount must be between 0 and 100.'],
    [
      [line({ quantity: '1,500', unitPrice: '10' })],
      IDR,
      'Line 1: quantity could be read two ways. Write it without thousands separators and with one decimal point, for example 1500 or 1.5.',
    ],
    [[line({ quantity: '2', unitPrice: String(MAX) })], IDR, 'Line 1: the line total exceeds the supported amount range.'],
    [[line({ quantity: '1', unitPrice: String(MAX) }), line({ quantity: '1', unitPrice: '1' })], IDR, 'The subtotal exceeds the supported amount range.'],
  ])('refuses %#', (lines, currency, message) => {
    expect(calculatePurchaseOrderTotals(editorState(lines), currency).error).toBe(message);
  });

  it('accepts a total of exactly 2^53−1 and refuses a PPN that pushes past it', () => {
    const edge = [line({ quantity: '1', unitPrice: String(MAX) })];
    expect(totalsOf(edge, 0).totals?.grandTotalMinor).toBe(BigInt(MAX));
    expect(totalsOf(edge, 1100).error).toBe('The purchase order total exceeds the supported amount range.');
  });
});
