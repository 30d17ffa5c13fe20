import type { CurrencyRow } from '../../lib/money';

/** The built-in base currency, the default of every amount the quotation screens show. */
export const baseCurrency: CurrencyRow = {
  code: 'IDR',
  exponent: 0,
  symbol: 'Rp',
  position: 'before',
  groupSep: '.',
  decimalSep: ',',
  symbolSpaced: false,
};
