// Display rules shared by the archive, detail and drafts screens. The host sends
// most amounts already formatted; the page adds the currency symbol and writes the
// few amounts it composes itself (list prices, signed margin amounts).
import type { backend } from '../../bindings/models';
import { companyDateOf } from '../../lib/company-date';
import { padRevision } from '../../lib/revision';
import { findCurrency, formatMoney, withCurrencySymbol, type CurrencyRow } from '../../lib/money';

export const MINUS = '\u2212';

/** The row used when the company currency is not given: the built-in rupiah. */
export const builtInIDR: CurrencyRow = {
  code: 'IDR',
  exponent: 0,
  symbol: 'Rp',
  position: 'before',
  groupSep: '.',
  decimalSep: ',',
  symbolSpaced: false,
};

/** The archive's order, as the service lists it: the newest quotation (the highest ID) first. */
export function archiveBefore(a: Pick<backend.ArchivedQuotationSummary, 'ID'>, b: Pick<backend.ArchivedQuotationSummary, 'ID'>): boolean {
  return a.ID > b.ID;
}

/** The archive shows the calendar date only: the company's day of the creation time, as its PDF is dated. */
export function createdDate(createdAt: string | null | undefined): string {
  return companyDateOf(createdAt);
}

/** The row's own currency from the catalogue; an empty or unknown code falls back to the page's. */
export function rowCurrency(catalogue: readonly CurrencyRow[] | null, code: string | null | undefined, page: CurrencyRow): CurrencyRow {
  return findCurrency(catalogue, code, page);
}

export function archiveGrandTotal(
  row: Pick<backend.ArchivedQuotationSummary, 'Currency' | 'DisplayGrand'>,
  catalogue: readonly CurrencyRow[] | null,
  page: CurrencyRow,
): string {
  return withCurrencySymbol(rowCurrency(catalogue, row.Currency, page), row.DisplayGrand ?? '');
}

/** "−" or "+" and the formatted absolute amount. */
export function signedMoney(currency: CurrencyRow, amount: number): string {
  const value = Number.isFinite(amount) ? Math.trunc(amount) : 0;
  return (value < 0 ? MINUS : '+') + formatMoney(currency, Math.abs(value));
}

/** The label a revision carries in the detail page's revision list. */
export function revisionOptionLabel(revision: number, index: number): string {
  return 'Revision ' + padRevision(revision) + (index === 0 ? ' — latest' : '');
}

/** The withheld services tax by name; older records carry only a category or a zone. */
export function servicesTaxLabel(record: Pick<backend.ArchivedQuotation, 'ServiceCategory' | 'TaxCategory' | 'TaxZone'>): string {
  if (record.ServiceCategory === 'Construction') return 'Construction 1,75% PPh22';
  if (record.ServiceCategory === 'NonConstruction') return 'Non-construction 2% PPh22';
  const category = record.TaxCategory ?? '';
  return category !== '' ? category : (record.TaxZone ?? '');
}
