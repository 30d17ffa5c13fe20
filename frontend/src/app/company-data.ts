// Company data every workspace reads, and the small rules that turn the service's
// answers into App's values.
import type { CurrencyRow } from '../lib/money';

export const defaultCompanyName = 'PT Talvo Miren Dumara';

/** The built-in base currency, used whenever the company currency is IDR or empty. */
export const baseCurrency: CurrencyRow = {
  code: 'IDR',
  exponent: 0,
  symbol: 'Rp',
  position: 'before',
  groupSep: '.',
  decimalSep: ',',
  symbolSpaced: false,
};

export function normalizeCurrencyCode(code: string | null | undefined): string {
  const c = (code ?? '').trim().toUpperCase();
  return c === '' ? 'IDR' : c;
}

export interface Option<T> {
  value: T;
  label: string;
}

/** The canonical unit: the company's when it is one of the loaded units, else the first unit. */
export function canonicalUnitOf(units: readonly Option<string>[] | null, code: string): string {
  if (units === null) return code;
  if (code !== '' && units.some((u) => u.value === code)) return code;
  return units[0]?.value ?? '';
}

/** Keep the chosen client when listed; else client 2; else the first; else 0. */
export function defaultCustomerCode(options: readonly Option<number>[], current: number): number {
  if (options.some((o) => o.value === current)) return current;
  if (options.some((o) => o.value === 2)) return 2;
  return options[0]?.value ?? 0;
}
