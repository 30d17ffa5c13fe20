// The live totals of the editor. They follow the service's calculator step for step
// (gross rounded half up, row discount and PPN truncated, every figure within 2^53−1)
// in exact integers, so the figures shown while typing are the ones the service stores.
import type { CurrencyRow } from '../../lib/money';
import type { PurchaseOrderEditorLine, PurchaseOrderEditorState } from './editor/editor-state';
import { ambiguousQuantityHint, isAmbiguousQuantity, maxExactAmount, parseDiscountPercent, parseLinePrice, parseQuantityScaled } from './numbers';

export interface LineAmounts {
  grossMinor: number;
  discountMinor: number;
  netMinor: number;
}

/** Sums are exact integers: gross and row discounts summed over many lines may pass 2^53. */
export interface PurchaseOrderTotals {
  grossMinor: bigint;
  rowDiscountMinor: bigint;
  subtotalMinor: bigint;
  discountMinor: bigint;
  afterDiscountMinor: bigint;
  ppnMinor: bigint;
  grandTotalMinor: bigint;
}

export interface PurchaseOrderCalculation {
  lines: (LineAmounts | null)[];
  totals: PurchaseOrderTotals | null;
  error: string | null;
}

const MAX = BigInt(maxExactAmount);
const SCALE = 10000n;

export const quantityMessage = (n: number, ambiguous = false) =>
  ambiguous
    ? `Line ${n}: quantity ${ambiguousQuantityHint}`
    : `Line ${n}: quantity must be positive with up to 4 decimal places and within the supported range.`;
export const unitPriceMessage = (n: number, code: string) => `Line ${n}: unit price must be a nonnegative ${code} amount within the supported range.`;
export const discountMessage = (n: number) => `Line ${n}: discount must be between 0 and 100.`;

export interface ParsedLine {
  quantityScaled: number | null;
  quantityAmbiguous: boolean;
  unitPriceMinor: number | null;
  discountPercent: number | null;
}

export function parseEditorLine(line: PurchaseOrderEditorLine, currency: CurrencyRow): ParsedLine {
  return {
    quantityScaled: parseQuantityScaled(line.quantity),
    quantityAmbiguous: isAmbiguousQuantity(line.quantity),
    unitPriceMinor: parseLinePrice(currency, line.unitPrice),
    discountPercent: parseDiscountPercent(line.discountPercent),
  };
}

/** The first message of the line's entered numbers, in the order quantity, price, discount. */
export function lineNumberError(parsed: ParsedLine, n: number, currency: CurrencyRow): string | null {
  if (parsed.quantityScaled === null) return quantityMessage(n, parsed.quantityAmbiguous);
  if (parsed.unitPriceMinor === null) return unitPriceMessage(n, currency.code);
  if (parsed.discountPercent === null) return discountMessage(n);
  return null;
}

/** quantity × price ÷ 10000, a half going up. */
export function lineGross(quantityScaled: number, unitPriceMinor: number): bigint {
  const product = BigInt(quantityScaled) * BigInt(unitPriceMinor);
  const q = product / SCALE;
  return (product % SCALE) * 2n >= SCALE ? q + 1n : q;
}

export function calculatePurchaseOrderTotals(state: PurchaseOrderEditorState, currency: CurrencyRow): PurchaseOrderCalculation {
  let error: string | null = null;
  const note = (message: string) => {
    if (error === null) error = message;
  };
  let gross = 0n;
  let discounts = 0n;
  let subtotal = 0n;

  const lines = state.lines.map((line, i): LineAmounts | null => {
    const n = i + 1;
    const parsed = parseEditorLine(line, currency);
    const problem = lineNumberError(parsed, n, currency);
    if (problem !== null) {
      note(problem);
      return null;
    }
    const g = lineGross(parsed.quantityScaled!, parsed.unitPriceMinor!);
    if (g > MAX) {
      note(`Line ${n}: the line total exceeds the supported amount range.`);
      return null;
    }
    const d = line.discountEnabled ? (g * BigInt(parsed.discountPercent!)) / 100n : 0n;
    if (d > MAX) {
      note(`Line ${n}: the line discount exceeds the supported amount range.`);
      return null;
    }
    gross += g;
    discounts += d;
    subtotal += g - d;
    return { grossMinor: Number(g), discountMinor: Number(d), netMinor: Number(g - d) };
  });

  if (error !== null) return { lines, totals: null, error };
  if (subtotal > MAX) return { lines, totals: null, error: 'The subtotal exceeds the supported amount range.' };
  const rate = Number.isSafeInteger(state.ppnBps) ? BigInt(state.ppnBps) : 0n;
  const ppn = (subtotal * rate) / SCALE;
  if (ppn > MAX) return { lines, totals: null, error: 'PPN exceeds the supported amount range.' };
  const grand = subtotal + ppn;
  if (grand > MAX) return { lines, totals: null, error: 'The purchase order total exceeds the supported amount range.' };
  return {
    lines,
    totals: {
      grossMinor: gross,
      rowDiscountMinor: discounts,
      subtotalMinor: subtotal,
      discountMinor: 0n,
      afterDiscountMinor: subtotal,
      ppnMinor: ppn,
      grandTotalMinor: grand,
    },
    error: null,
  };
}
