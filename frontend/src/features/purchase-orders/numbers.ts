// The purchase-order editor keeps quantities, prices and percentages as the text that
// was typed. These readers turn that text into the exact integers the service stores,
// and refuse anything the service would refuse, so a draft never fails on save for a
// value the page let through.
import { formatMoney, parseMoney, type CurrencyRow } from '../../lib/money';

/** Quantities travel as the quantity times this scale (four decimal places). */
export const quantityScale = 10000;
/** The largest amount a JSON number carries exactly, and so the largest one stored. */
export const maxExactAmount = Number.MAX_SAFE_INTEGER;

const MAX = BigInt(maxExactAmount);
const SCALE = BigInt(quantityScale);
const QUANTITY = /^([0-9]+)(?:[.,]([0-9]{0,4}))?$/;

/**
 * Whether a quantity could be read two ways: a decimal comma and a thousands separator look
 * alike ("1,500" is one and a half or fifteen hundred), and several separators ("1.250.000")
 * can only be grouping. Such a text is refused rather than guessed.
 */
export function isAmbiguousQuantity(text: string): boolean {
  const s = text.trim();
  if ((s.match(/[.,]/g) ?? []).length > 1) return true;
  const m = /^([0-9]+),([0-9]{3})$/.exec(s);
  return m !== null && !/^0+$/.test(m[1]);
}

export const ambiguousQuantityHint =
  'could be read two ways. Write it without thousands separators and with one decimal point, for example 1500 or 1.5.';

/** The quantity text as a scaled integer in 1..2^53−1, or null when it is not one. */
export function parseQuantityScaled(text: string): number | null {
  const s = text.trim();
  if (s === '' || isAmbiguousQuantity(s)) return null;
  const m = QUANTITY.exec(s);
  if (!m) return null;
  const whole = BigInt(m[1]);
  if (whole > MAX / SCALE) return null;
  const scaled = whole * SCALE + BigInt((m[2] ?? '').padEnd(4, '0'));
  if (scaled < 1n || scaled > MAX) return null;
  return Number(scaled);
}

export function formatQuantityScaled(scaled: number): string {
  if (!Number.isFinite(scaled) || scaled <= 0) return '0';
  const value = BigInt(Math.trunc(scaled));
  const whole = (value / SCALE).toString();
  const rest = value % SCALE;
  if (rest === 0n) return whole;
  return whole + '.' + rest.toString().padStart(4, '0').replace(/0+$/, '');
}

/** A unit price in minor units of the currency, 0..2^53−1, or null. */
export function parseLinePrice(currency: CurrencyRow, text: string): number | null {
  const minor = parseMoney(currency, text);
  if (minor === null || minor < 0 || !Number.isSafeInteger(minor) || minor > maxExactAmount) return null;
  return minor;
}

export function formatLinePrice(currency: CurrencyRow, minor: number): string {
  return formatMoney(currency, minor);
}

/** A whole percent 0..100; an empty text means 0. */
export function parseDiscountPercent(text: string): number | null {
  const s = text.trim();
  if (s === '') return 0;
  if (!/^[0-9]+$/.test(s)) return null;
  const n = Number(s);
  return n <= 100 ? n : null;
}

/** Length in Unicode code points, as the service counts characters. */
export function codePointLength(text: string): number {
  return Array.from(text).length;
}

/** The white space the service trims; U+FEFF is content. */
export function isUnicodeSpace(codePoint: number): boolean {
  return (
    (codePoint >= 0x09 && codePoint <= 0x0d) ||
    codePoint === 0x20 ||
    codePoint === 0x85 ||
    codePoint === 0xa0 ||
    codePoint === 0x1680 ||
    (codePoint >= 0x2000 && codePoint <= 0x200a) ||
    codePoint === 0x2028 ||
    codePoint === 0x2029 ||
    codePoint === 0x202f ||
    codePoint === 0x205f ||
    codePoint === 0x3000
  );
}

// JavaScript's own trim also removes U+FEFF, which the service keeps as content.
export function trimUnicodeSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isUnicodeSpace(text.charCodeAt(start))) start++;
  while (end > start && isUnicodeSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

/** True for a blank text (an optional date) or a real calendar day written YYYY-MM-DD. */
export function isIsoDate(text: string): boolean {
  const s = text.trim();
  if (s === '') return true;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(2000, mo - 1, d));
  date.setUTCFullYear(y);
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}
