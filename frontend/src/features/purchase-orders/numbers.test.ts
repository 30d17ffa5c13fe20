import { describe, expect, it } from 'vitest';
import {
  codePointLength,
  formatQuantityScaled,
  isAmbiguousQuantity,
  isIsoDate,
  parseDiscountPercent,
  parseLinePrice,
  parseQuantityScaled,
  trimUnicodeSpace,
} from './numbers';
import { sanitizeDecimalQuantity } from '../quotation';
import { derivePpnBps, legacyTaxBasis } from './tax-basis';
import { IDR, USD } from './test-fixtures';

describe('parseQuantityScaled', () => {
  it.each([
    ['5', 50000],
    ['5.', 50000],
    ['1,5', 15000],
    [' 2.25 ', 22500],
    ['0.0001', 1],
    ['900719925474.0991', 9007199254740991],
  ])('reads %j as %d', (text, scaled) => {
    expect(parseQuantityScaled(text)).toBe(scaled);
  });

  it.each([[''], ['   '], ['1.23456'], ['-1'], ['0'], ['0.0000'], ['900719925474.0992'], ['900719925475'], ['1e3'], ['.5'], ['1.2.3'], ['1,500'], ['１']])(
    'refuses %j',
    (text) => {
      expect(parseQuantityScaled(text)).toBeNull();
    },
  );
});

describe('a quantity typed into the purchase-order field', () => {
  // The field keeps what the parser will read; a separator is never dropped to make another
  // number, and a text that could mean two numbers is refused instead of guessed.
  it.each([
    ['1,5', 15000, false],
    ['2.5', 25000, false],
    ['12a3', 1230000, false],
    ['0,500', 5000, false],
    ['0.00005', null, false],
    ['1,500', null, true],
    ['1.250.000', null, true],
    ['1,250.5', null, true],
  ])('%j', (typed, scaled, ambiguous) => {
    const kept = sanitizeDecimalQuantity(typed);
    expect(parseQuantityScaled(kept)).toBe(scaled);
    expect(isAmbiguousQuantity(kept)).toBe(ambiguous);
  });
});

describe('formatQuantityScaled', () => {
  it.each([
    [12500, '1.25'],
    [10000, '1'],
    [1, '0.0001'],
    [9007199254740991, '900719925474.0991'],
    [0, '0'],
    [-5, '0'],
    [Number.NaN, '0'],
  ])('writes %d as %j', (scaled, text) => {
    expect(formatQuantityScaled(scaled)).toBe(text);
  });
});

describe('parseLinePrice', () => {
  it.each([
    [IDR, 'Rp150.000', 150000],
    [IDR, '150000', 150000],
    [USD, '1,500.25', 150025],
    [IDR, '9007199254740991', 9007199254740991],
  ])('reads a %s price', (currency, text, minor) => {
    expect(parseLinePrice(currency, text)).toBe(minor);
  });

  it.each([
    [IDR, '-5'],
    [IDR, '9007199254740992'],
    [IDR, '1,5'],
    [USD, '1.234'],
    [IDR, 'abc'],
    [IDR, ''],
  ])('refuses %s %j', (currency, text) => {
    expect(parseLinePrice(currency, text)).toBeNull();
  });
});

describe('parseDiscountPercent', () => {
  it.each([
    ['', 0],
    ['  ', 0],
    ['0', 0],
    [' 15 ', 15],
    ['100', 100],
    ['101', null],
    ['150', null],
    ['-1', null],
    ['1.5', null],
    ['١٠', null],
  ])('%j gives %j', (text, value) => {
    expect(parseDiscountPercent(text)).toBe(value);
  });
});

describe('text limits', () => {
  it('counts a character outside the basic plane once', () => {
    expect(codePointLength('😀'.repeat(500))).toBe(500);
    expect(codePointLength('a😀b')).toBe(3);
  });

  it('trims the service white space but keeps U+FEFF as content', () => {
    expect(trimUnicodeSpace('\u3000\u00a0 terms\u2028\u0085\t')).toBe('terms');
    expect(trimUnicodeSpace('\ufeffterms')).toBe('\ufeffterms');
    expect(trimUnicodeSpace('\u2000\u200a')).toBe('');
  });
});

describe('isIsoDate', () => {
  it.each([
    ['', true],
    ['  ', true],
    ['2026-03-01', true],
    [' 2026-03-01 ', true],
    ['2028-02-29', true],
    ['2026-02-29', false],
    ['2026-04-31', false],
    ['2026-13-01', false],
    ['2026-3-1', false],
    ['01-03-2026', false],
  ])('%j is %s', (text, valid) => {
    expect(isIsoDate(text)).toBe(valid);
  });
});

describe('derivePpnBps', () => {
  it.each([
    ['NonFTZ', '', '', 'SupplyOnly', 1100],
    ['NonFTZ', '', '', 'SupplyInstall', 0],
    ['NonFTZ', '', 'Construction', 'SupplyOnly', 1100],
    ['FTZ', '', '', '', 0],
    ['FTZ', '', '', 'SupplyOnly', null],
    ['NonFTZ', '', '', '', null],
    ['NonFTZ', 'Goods', '', '', 1100],
    ['FTZ', 'Goods', '', '', 0],
    ['NonFTZ', 'Goods', 'Construction', '', null],
    ['NonFTZ', 'Services', '', '', null],
    ['FTZ', 'Services', 'NonConstruction', '', 0],
    ['nonftz', 'Goods', '', '', null],
    ['NonFTZ', 'Rental', '', '', null],
  ])('%s / %s / %s / %s gives %j', (zone, type, category, legacy, rate) => {
    expect(derivePpnBps(zone, type, category, legacy)).toBe(rate);
  });

  it('maps only the three legacy categories', () => {
    expect(legacyTaxBasis('SupplyInstallConstruction')).toEqual({ taxType: 'Services', serviceCategory: 'Construction' });
    expect(legacyTaxBasis('supplyonly')).toBeNull();
  });
});
