// Money on the page is a whole count of the currency's minor units, exactly as the
// host keeps it. Nothing here rounds through floating-point fractions: percentages are
// applied with truncating integer arithmetic, and every product that can pass 2^53 is
// computed with BigInt so a page total never drifts from the host's 64-bit integers.

/** One row of the currency catalogue as the host publishes it. */
export interface CurrencyRow {
  code: string;
  exponent: number;
  symbol: string;
  position: string;
  groupSep: string;
  decimalSep: string;
  symbolSpaced: boolean;
}

/** An amount in minor units: a plain number within the safe range, or a bigint beyond it. */
export type Minor = number | bigint;

/** The highest margin percent the editors accept, typed or pasted. */
export const maxMarginPercent = 1000;

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const NBSP = /\u00a0/g;

interface Separators {
  group: string;
  decimal: string;
}

function separatorsOf(row: CurrencyRow): Separators {
  const group = row.groupSep ?? '';
  const decimal = row.decimalSep ?? '';
  if (group === '' || decimal === '' || group === decimal) return { group: '.', decimal: ',' };
  return { group, decimal };
}

function exponentOf(row: CurrencyRow): number {
  const e = row.exponent;
  return typeof e === 'number' && Number.isFinite(e) && e > 0 ? Math.trunc(e) : 0;
}

function toBigInt(amount: Minor): bigint {
  if (typeof amount === 'bigint') return amount;
  return Number.isFinite(amount) ? BigInt(Math.trunc(amount)) : 0n;
}

function groupThousands(digits: string, sep: string): string {
  if (digits.length < 4) return digits;
  const head = digits.length % 3 || 3;
  const groups = [digits.slice(0, head)];
  for (let i = head; i < digits.length; i += 3) groups.push(digits.slice(i, i + 3));
  return groups.join(sep);
}

export function findCurrency<T extends { code: string }>(
  catalogue: readonly T[] | null | undefined,
  code: string | null | undefined,
  fallback: T,
): T {
  const wanted = (code ?? '').trim().toUpperCase();
  if (wanted === '') return fallback;
  return catalogue?.find((row) => row.code === wanted) ?? fallback;
}

/** The company's currency row: the base row for IDR (or none set), else the catalogue's row. */
export function resolveCompanyCurrency<T extends { code: string }>(
  catalogue: readonly T[] | null | undefined,
  code: string | null | undefined,
  base: T,
): T | null {
  const wanted = (code ?? '').trim().toUpperCase();
  if (wanted === '' || wanted === 'IDR') return base;
  return catalogue?.find((row) => row.code === wanted) ?? null;
}

const INT_PREFIX = /^\s*([+-]?\d+)/;

/** The text's base-10 integer prefix (leading blanks and a sign allowed), 0 when there is none. */
export function parseIntOrZero(text: string | null | undefined): number {
  const n = Number.parseInt(text ?? '', 10);
  return Number.isNaN(n) || n === 0 ? 0 : n;
}

/** As parseIntOrZero, but exact for amounts beyond 2^53. */
export function parseBigIntOrZero(text: string | null | undefined): bigint {
  const m = INT_PREFIX.exec(text ?? '');
  return m ? BigInt(m[1]) : 0n;
}

export function withCurrencySymbol(row: CurrencyRow, formatted: string): string {
  const symbol = row.symbol ?? '';
  if (symbol === '') return formatted;
  const gap = row.symbolSpaced ? ' ' : '';
  return row.position === 'after' ? formatted + gap + symbol : symbol + gap + formatted;
}

export function formatMoney(row: CurrencyRow, amount: Minor): string {
  const { group, decimal } = separatorsOf(row);
  const exponent = exponentOf(row);
  let value = toBigInt(amount);
  const negative = value < 0n;
  if (negative) value = -value;

  let digits: string;
  if (exponent === 0) {
    digits = groupThousands(value.toString(), group);
  } else {
    const scale = 10n ** BigInt(exponent);
    const whole = groupThousands((value / scale).toString(), group);
    const fraction = (value % scale).toString().padStart(exponent, '0');
    digits = whole + decimal + fraction;
  }
  return withCurrencySymbol(row, (negative ? '-' : '') + digits);
}

const ASCII_DIGITS = /^[0-9]*$/;

/** The amount the text spells in the row's currency, or null when it is not an exact amount. */
export function parseMoney(row: CurrencyRow, text: string | null | undefined): number | null {
  const { group, decimal } = separatorsOf(row);
  const exponent = exponentOf(row);
  const symbol = row.symbol ?? '';

  let s = (text ?? '').replace(NBSP, ' ').trim();
  if (s === '') return null;
  if (symbol !== '') s = s.split(symbol).join('').replace(NBSP, ' ').trim();

  let negative = false;
  if (s.startsWith('-')) {
    negative = true;
    s = s.slice(1).trim();
  }
  if (s === '') return null;

  let integer = s;
  let fraction = '';
  if (exponent > 0) {
    const at = s.lastIndexOf(decimal);
    if (at >= 0) {
      integer = s.slice(0, at);
      fraction = s.slice(at + decimal.length);
    }
  } else if (s.includes(decimal)) {
    return null;
  }
  if (fraction.includes(group) || integer.includes(decimal) || fraction.length > exponent) return null;
  fraction = fraction.padEnd(exponent, '0');

  if (integer.includes(group)) {
    const groups = integer.split(group);
    if (groups[0].length < 1 || groups[0].length > 3) return null;
    if (groups.slice(1).some((g) => g.length !== 3)) return null;
    integer = groups.join('');
  }
  if (integer === '' || !ASCII_DIGITS.test(integer) || !ASCII_DIGITS.test(fraction)) return null;

  const whole = BigInt(integer);
  const minor = fraction === '' ? 0n : BigInt(fraction);
  const value = whole * 10n ** BigInt(exponent) + minor;
  if (whole > MAX_SAFE || minor > MAX_SAFE || value > MAX_SAFE) return null;
  const n = Number(value);
  return negative && n !== 0 ? -n : n;
}

export function parseMoneyOrZero(row: CurrencyRow, text: string | null | undefined): number {
  return parseMoney(row, text) ?? 0;
}

/** The display text of an amount input whose stored value is a text of minor-unit digits. */
export function normalizeMoneyInput(row: CurrencyRow, text: string | null | undefined): string {
  const raw = text ?? '';
  if (raw === '') return '';
  const { group, decimal } = separatorsOf(row);
  const symbol = row.symbol ?? '';
  let cleaned = raw.replace(NBSP, ' ').trim();
  if (symbol !== '') cleaned = cleaned.split(symbol).join('');
  cleaned = cleaned.trim();

  if (cleaned.includes(decimal) || cleaned.includes(group)) {
    const parsed = parseMoney(row, raw);
    return formatMoney(row, parsed ?? parseBigIntOrZero(cleaned));
  }
  const negative = cleaned.startsWith('-');
  const digits = cleaned.replace(/[^0-9]/g, '');
  if (digits === '') return formatMoney(row, 0);
  const value = BigInt(digits);
  return formatMoney(row, negative ? -value : value);
}

// A finite double is exactly num / den with den a power of two, which lets a
// fractional percentage still be applied without any rounding.
function exactRatio(x: number): { num: bigint; den: bigint } {
  if (!Number.isFinite(x)) return { num: 0n, den: 1n };
  let den = 1n;
  while (!Number.isInteger(x)) {
    x *= 2;
    den *= 2n;
  }
  return { num: BigInt(x), den };
}

function percentPart(value: bigint, percent: number): bigint {
  const { num, den } = exactRatio(percent);
  return (value * num) / (100n * den); // BigInt division truncates towards zero
}

function sameKind<T extends Minor>(like: T, value: bigint): T {
  return (typeof like === 'bigint' ? value : Number(value)) as T;
}

/** value + trunc(value × percent / 100) when enabled. */
export function applyMargin<T extends Minor>(value: T, percent: number, enabled: boolean): T {
  if (!enabled) return value;
  const v = toBigInt(value);
  return sameKind(value, v + percentPart(v, percent));
}

/** value − trunc(value × percent / 100) when enabled. */
export function applyDiscount<T extends Minor>(value: T, percent: number, enabled: boolean): T {
  if (!enabled) return value;
  const v = toBigInt(value);
  return sameKind(value, v - percentPart(v, percent));
}

export interface BlendedMargin {
  percent: number;
  approx: boolean;
}

/** The margin of sell over cost in whole percent, rounded half up; approx when inexact. */
export function blendedMarginPercent(cost: Minor, sell: Minor): BlendedMargin {
  const c = toBigInt(cost);
  if (c <= 0n) return { percent: 0, approx: false };
  const n = (toBigInt(sell) - c) * 100n;
  const approx = n % c !== 0n;
  const a = 2n * n + c;
  const b = 2n * c;
  let q = a / b;
  if (a % b !== 0n && a < 0n) q -= 1n; // floor, b is positive
  return { percent: Number(q), approx };
}
