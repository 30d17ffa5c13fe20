// The line grid's live arithmetic and input rules, in integers of minor units. The host's
// prices are the ones that count; these figures only orient the user while typing, but
// they follow the host's truncating rules so the two agree on ordinary quotations.
import {
  applyDiscount,
  applyMargin,
  blendedMarginPercent,
  formatMoney,
  maxMarginPercent,
  parseBigIntOrZero,
  parseIntOrZero,
  parseMoneyOrZero,
  type CurrencyRow,
} from '../../lib/money';
import type { EditorItem, EditorSubItem } from './editor-model';
import { ppnRateBps, pph22RateBps } from './tax';

export const MINUS = '\u2212';
const QTY_SCALE = 10000n;

/** The quantity in ten-thousandths; anything unreadable, zero or negative gives 0. */
export function scaleQuantity(qty: string): number {
  const n = Number(qty.replace(',', '.'));
  if (qty.trim() === '' || !Number.isFinite(n) || n <= 0) return 0;
  return Math.round(n * 10000);
}

/** unit × quantity, exact, rounded half away from zero. */
export function lineTotal(unit: bigint | number, qty: string): bigint {
  const n = BigInt(unit) * BigInt(scaleQuantity(qty));
  let q = n / QTY_SCALE;
  const r = n % QTY_SCALE;
  if (r * 2n >= QTY_SCALE) q += 1n;
  else if (r * 2n <= -QTY_SCALE) q -= 1n;
  return q;
}

interface Priced {
  marginEnabled: boolean;
  marginPercent: string;
  discountEnabled: boolean;
  discountPercent: string;
}

export interface UnitPrices {
  cost: bigint;
  list: bigint;
  sell: bigint;
}

export function unitPrices(costText: string, p: Priced): UnitPrices {
  const cost = parseBigIntOrZero(costText);
  const list = applyMargin(cost, parseIntOrZero(p.marginPercent), p.marginEnabled);
  const sell = applyDiscount(list, parseIntOrZero(p.discountPercent), p.discountEnabled);
  return { cost, list, sell };
}

export interface PartsTotals {
  cost: bigint;
  sell: bigint;
}

export function partsTotals(parts: readonly EditorSubItem[]): PartsTotals {
  let cost = 0n;
  let sell = 0n;
  for (const part of parts) {
    const u = unitPrices(part.unitCost, part);
    cost += lineTotal(u.cost, part.qty);
    sell += lineTotal(u.sell, part.qty);
  }
  return { cost, sell };
}

export function blendedMarginLabel(cost: bigint, sell: bigint): string {
  const { percent, approx } = blendedMarginPercent(cost, sell);
  return (approx ? '≈' : '') + percent + '% overall margin';
}

const abs = (v: bigint) => (v < 0n ? -v : v);

/** The plain line's margin summary under its description (quotation mode). */
export function marginSummary(currency: CurrencyRow, item: Priced & { unitPrice: string }): string {
  const u = unitPrices(item.unitPrice, item);
  const perUnit = u.sell - u.cost;
  if (item.discountEnabled) {
    const sign = perUnit < 0n ? MINUS : '+';
    return `${MINUS}${parseIntOrZero(item.discountPercent)}% · ${sign}${formatMoney(currency, abs(perUnit))}/unit`;
  }
  if (item.marginEnabled) {
    return `+${parseIntOrZero(item.marginPercent)}% · +${formatMoney(currency, perUnit)}/unit`;
  }
  return 'No margin';
}

/** A signed amount: the minus sign U+2212 before the formatted absolute amount. */
export function signedMoney(currency: CurrencyRow, amount: bigint): string {
  return amount < 0n ? MINUS + formatMoney(currency, abs(amount)) : formatMoney(currency, amount);
}

// ---------- Inputs ----------

/**
 * Whole quantities keep their digits, and also a decimal point or comma: dropping one would turn
 * "1,5" into 15 without a word. A separator left in is refused when the quotation is prepared
 * (`fractionalQuantityFault`), with the line named and its field focused.
 */
export const quantityInput = (text: string) => text.replace(/[^0-9.,]/g, '');

/** Whether a quotation quantity text is a whole number (or blank): no decimal separator in it. */
export const isWholeQuantity = (text: string) => !/[.,]/.test(text);

/**
 * Purchase-order quantities: digits and a decimal point or comma, at most four decimals.
 * Separators are never dropped or merged, since that changes the number ("1,5" is not 15);
 * a text with several of them stays as typed for the parser to refuse with its message.
 */
export function sanitizeDecimalQuantity(text: string): string {
  const kept = text.replace(/[^0-9.,]/g, '');
  const separators = kept.match(/[.,]/g) ?? [];
  if (separators.length !== 1) return kept;
  const at = kept.search(/[.,]/);
  return kept.slice(0, at + 1) + kept.slice(at + 1).slice(0, 4);
}

export function percentInput(text: string, max: number): string {
  const digits = text.replace(/[^0-9]/g, '');
  const n = digits === '' ? 0 : Number.parseInt(digits, 10);
  return String(Math.min(n, max));
}

export const marginInput = (text: string) => percentInput(text, maxMarginPercent);
export const discountInput = (text: string) => percentInput(text, 100);

const NBSP = /\u00a0/g;

/**
 * A typed amount back to minor units. A bare number is taken as minor units already;
 * a formatted one (separators or symbol) is read in the currency; one that cannot be
 * read keeps its digits rather than losing what was typed.
 */
export function moneyFieldValue(currency: CurrencyRow, typed: string): string {
  if (typed === '') return '';
  const text = typed.replace(NBSP, ' ');
  const marks = [currency.decimalSep, currency.groupSep, currency.symbol].filter((m) => m);
  const digits = text.replace(/[^0-9]/g, '');
  if (!marks.some((m) => text.includes(m))) return digits;
  if (digits === '') return '';
  const amount = parseMoneyOrZero(currency, text);
  if (amount === 0 && /[1-9]/.test(digits)) return digits;
  return String(amount);
}

// ---------- Live totals ----------

export interface LiveTotalsInput {
  items: readonly EditorItem[];
  discountPercent: number;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
}

export interface LiveTotals {
  cost: bigint;
  sell: bigint;
  hasMarginedLine: boolean;
  discount: bigint;
  grandBeforeTax: bigint;
  ppn: bigint;
  customerGrand: bigint;
  pph22: bigint;
  grandAfterTax: bigint;
  nettProfit: bigint;
}

export function computeLiveTotals({ items, discountPercent, taxZone, taxType, serviceCategory }: LiveTotalsInput): LiveTotals {
  let cost = 0n;
  let sell = 0n;
  let hasMarginedLine = false;
  for (const item of items) {
    if (item.subItems.length > 0) {
      const t = partsTotals(item.subItems);
      cost += t.cost;
      sell += t.sell;
      if (item.subItems.some((s) => s.marginEnabled || s.discountEnabled)) hasMarginedLine = true;
    } else {
      const qty = BigInt(parseIntOrZero(item.qty));
      const u = unitPrices(item.unitPrice, item);
      cost += qty * u.cost;
      sell += qty * u.sell;
      if (item.marginEnabled || item.discountEnabled) hasMarginedLine = true;
    }
  }
  const discount = (sell * BigInt(Math.trunc(discountPercent))) / 100n;
  const grandBeforeTax = sell - discount;
  const ppn = (grandBeforeTax * BigInt(ppnRateBps(taxZone, taxType))) / 10000n;
  const pph22 = (grandBeforeTax * BigInt(pph22RateBps(taxType, serviceCategory))) / 10000n;
  const grandAfterTax = grandBeforeTax - pph22;
  return {
    cost,
    sell,
    hasMarginedLine,
    discount,
    grandBeforeTax,
    ppn,
    customerGrand: grandBeforeTax + ppn,
    pph22,
    grandAfterTax,
    nettProfit: grandAfterTax - cost,
  };
}
