import { describe, expect, it } from 'vitest';
import {
  applyDiscount,
  applyMargin,
  blendedMarginPercent,
  findCurrency,
  formatMoney,
  normalizeMoneyInput,
  parseBigIntOrZero,
  parseIntOrZero,
  parseMoney,
  resolveCompanyCurrency,
  withCurrencySymbol,
  type CurrencyRow,
} from './money';

const row = (over: Partial<CurrencyRow>): CurrencyRow => ({
  code: 'XXX',
  exponent: 0,
  symbol: '',
  position: 'before',
  groupSep: '.',
  decimalSep: ',',
  symbolSpaced: false,
  ...over,
});

const IDR = row({ code: 'IDR', symbol: 'Rp' });
const USD = row({ code: 'USD', exponent: 2, symbol: '$', groupSep: ',', decimalSep: '.' });
const EUR = row({ code: 'EUR', exponent: 2, symbol: '€', position: 'after', symbolSpaced: true });
const AED = row({ code: 'AED', exponent: 2, symbol: 'AED', symbolSpaced: true, groupSep: ',', decimalSep: '.' });
const KWD = row({ code: 'KWD', exponent: 3, symbol: 'KD', symbolSpaced: true, groupSep: ',', decimalSep: '.' });

describe('formatMoney', () => {
  it.each([
    ['IDR', IDR, 1234567, 'Rp1.234.567'],
    ['IDR negative: minus between symbol and digits', IDR, -1500, 'Rp-1.500'],
    ['IDR below a group', IDR, 999, 'Rp999'],
    ['IDR zero', IDR, 0, 'Rp0'],
    ['USD', USD, 123456, '$1,234.56'],
    ['USD cents only', USD, 5, '$0.05'],
    ['USD negative', USD, -123456, '$-1,234.56'],
    ['EUR symbol after, spaced', EUR, 100000, '1.000,00 €'],
    ['AED spaced before', AED, 250, 'AED 2.50'],
    ['exponent 3', KWD, 1234567, 'KD 1,234.567'],
    ['exponent 3 small', KWD, 7, 'KD 0.007'],
    ['equal separators fall back to "." and ","', row({ exponent: 2, groupSep: '.', decimalSep: '.' }), 123456, '1.234,56'],
    ['an empty separator falls back too', row({ exponent: 2, groupSep: '', decimalSep: '.' }), 123456, '1.234,56'],
    ['fractional exponent is truncated', row({ exponent: 2.9 }), 1234, '12,34'],
    ['negative exponent counts as 0', row({ exponent: -2 }), 1234, '1.234'],
    ['fractional amount is truncated', IDR, 1500.9, 'Rp1.500'],
    ['non-finite amount counts as 0', IDR, Number.NaN, 'Rp0'],
  ])('%s', (_name, currency, amount, want) => {
    expect(formatMoney(currency, amount)).toBe(want);
  });

  it('formats bigint amounts beyond 2^53 exactly', () => {
    expect(formatMoney(USD, 2n ** 63n)).toBe('$92,233,720,368,547,758.08');
    expect(formatMoney(IDR, -(2n ** 63n))).toBe('Rp-9.223.372.036.854.775.808');
  });

  it('withCurrencySymbol places the symbol alone', () => {
    expect(withCurrencySymbol(EUR, '12,00')).toBe('12,00 €');
    expect(withCurrencySymbol(IDR, '-1.500')).toBe('Rp-1.500');
    expect(withCurrencySymbol(row({}), '5')).toBe('5');
  });
});

describe('parseMoney', () => {
  const EURDOT = row({ exponent: 2, symbol: '€', position: 'after', symbolSpaced: true });
  it.each([
    // IDR: exponent 0, "." groups
    [IDR, 'Rp 1.250.000', 1250000],
    [IDR, 'Rp\u00a01.250.000', 1250000],
    [IDR, 'Rp-1.500', -1500],
    [IDR, '1.25', null],
    [IDR, '1,5', null],
    [IDR, '12.3456', null],
    [IDR, '1234.567', null],
    [IDR, '.123', null],
    [IDR, '', null],
    [IDR, '   ', null],
    [IDR, '-', null],
    [IDR, 'Rp -', null],
    [IDR, '+5', null],
    [IDR, '1 000', null],
    [IDR, '١٢', null],
    [IDR, '-0', 0],
    // EUR-style: exponent 2, "." groups and "," decimals
    [EURDOT, '12', 1200],
    [EURDOT, '12,5', 1250],
    [EURDOT, '12,555', null],
    [EURDOT, '1.000,00', 100000],
    [EURDOT, '1.000,00 €', 100000],
    [EURDOT, '1,000.00', null],
    [EURDOT, '1.00,0', null],
    [EURDOT, ',5', null],
    // USD-style: "," groups and "." decimals
    [USD, '$1,234.56', 123456],
    [USD, '-$0.05', -5],
    [USD, '1,234,567', 123456700],
    // exponent 3
    [KWD, '1.5', 1500],
    [KWD, 'KD 1,234.567', 1234567],
    [KWD, '0.0001', null],
  ])('%#: %s', (currency, text, want) => {
    expect(parseMoney(currency, text)).toBe(want);
  });

  it('refuses amounts beyond 2^53 − 1 minor units', () => {
    expect(parseMoney(IDR, '9.007.199.254.740.991')).toBe(Number.MAX_SAFE_INTEGER);
    expect(parseMoney(IDR, '9007199254740992')).toBeNull();
    expect(parseMoney(USD, '90071992547409.91')).toBe(Number.MAX_SAFE_INTEGER);
    expect(parseMoney(USD, '90071992547409.92')).toBeNull();
  });

  it('round-trips what formatMoney writes', () => {
    for (const currency of [IDR, USD, EUR, AED, KWD]) {
      for (const amount of [0, 5, -1500, 123456789, Number.MAX_SAFE_INTEGER]) {
        expect(parseMoney(currency, formatMoney(currency, amount))).toBe(amount);
      }
    }
  });
});

describe('integer prefixes', () => {
  it.each([
    ['42', 42],
    ['  -17abc', -17],
    ['+8', 8],
    ['abc', 0],
    ['', 0],
    ['-0', 0],
    ['12.9', 12],
  ])('parseIntOrZero(%j) = %d', (text, want) => {
    expect(Object.is(parseIntOrZero(text), want)).toBe(true);
  });

  it('parseBigIntOrZero keeps every digit', () => {
    expect(parseBigIntOrZero('  123456789012345678901x')).toBe(123456789012345678901n);
    expect(parseBigIntOrZero('-x')).toBe(0n);
  });
});

describe('normalizeMoneyInput', () => {
  it.each([
    [USD, '', ''],
    [USD, '150', '$1.50'],
    [USD, '-150', '$-1.50'],
    [USD, 'abc', '$0.00'],
    [USD, '$1,234.56', '$1,234.56'],
    [USD, '1,2', '$0.01'], // unreadable: its integer prefix read as minor units
    [IDR, '1500', 'Rp1.500'],
    [IDR, '1.500', 'Rp1.500'],
    [IDR, '99999999999999999999', 'Rp99.999.999.999.999.999.999'],
  ])('%#: %j', (currency, text, want) => {
    expect(normalizeMoneyInput(currency, text)).toBe(want);
  });
});

describe('margins and discounts', () => {
  it.each([
    ['margin truncates the percentage part', applyMargin(999, 10, true), 1098],
    ['negative part truncates towards zero', applyMargin(-75, 10, true), -82],
    ['disabled margin', applyMargin(999, 10, false), 999],
    ['zero percent', applyMargin(123, 0, true), 123],
    ['maximum margin', applyMargin(999, 1000, true), 10989],
    ['discount', applyDiscount(999, 10, true), 900],
    ['full discount', applyDiscount(999, 100, true), 0],
    ['disabled discount', applyDiscount(999, 100, false), 999],
    ['fractional percent applied exactly', applyMargin(1000, 7.5, true), 1075],
  ])('%s', (_name, got, want) => {
    expect(got).toBe(want);
  });

  it('stays exact where value × percent passes 2^53', () => {
    // 9_007_199_254_740_991 × 1000 is far beyond 2^53; float arithmetic drifts here.
    const big = BigInt(Number.MAX_SAFE_INTEGER);
    expect(applyMargin(big, 1000, true)).toBe(big * 11n);
    expect(applyMargin(big, 33, true)).toBe(big + (big * 33n) / 100n);
    expect(applyDiscount(big, 1, true)).toBe(big - big / 100n);
    // A safe result is still exact when the intermediate product is not.
    expect(applyMargin(900719925474099, 7, true)).toBe(963770320257285);
  });

  it.each([
    [200, 300, 50, false],
    [300, 400, 33, true],
    [0, 100, 0, false],
    [-5, 100, 0, false],
    [200, 197, -1, true], // −1.5 rounds half up to −1
    [200, 195, -2, true], // −2.5 rounds to −2
    [300, 200, -33, true],
    [100, 0, -100, false],
  ])('blendedMarginPercent(%d, %d) = %d, approx %s', (cost, sell, percent, approx) => {
    expect(blendedMarginPercent(cost, sell)).toEqual({ percent, approx });
  });

  it('blendedMarginPercent is exact for huge totals', () => {
    const cost = 2n ** 62n;
    expect(blendedMarginPercent(cost, cost + cost / 4n)).toEqual({ percent: 25, approx: false });
  });
});

describe('currency lookup', () => {
  const catalogue = [IDR, USD, EUR];
  it.each([
    [' usd ', USD],
    ['Eur', EUR],
    ['', IDR],
    ['XYZ', IDR],
  ])('findCurrency(%j)', (code, want) => {
    expect(findCurrency(catalogue, code, IDR)).toBe(want);
  });

  it('findCurrency falls back without a catalogue', () => {
    expect(findCurrency(null, 'USD', IDR)).toBe(IDR);
  });

  it.each([
    ['', IDR],
    [' idr ', IDR],
    ['usd', USD],
    ['XYZ', null],
  ])('resolveCompanyCurrency(%j)', (code, want) => {
    const base = { ...IDR };
    expect(resolveCompanyCurrency(catalogue, code, base)).toEqual(want);
  });

  it('resolveCompanyCurrency gives none without a catalogue for a foreign code', () => {
    expect(resolveCompanyCurrency(undefined, 'USD', IDR)).toBeNull();
  });
});
