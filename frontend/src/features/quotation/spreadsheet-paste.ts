// Cells copied from a spreadsheet, read into the quotation's details, lines and parts.
// Spreadsheets put a cell holding tabs or line feeds between double quotes, so the
// split keeps quoted separators inside their cell. Nothing here holds state: the
// controller decides when a paste is taken over and where its result goes.
import { maxMarginPercent, parseIntOrZero, parseMoneyOrZero, type CurrencyRow } from '../../lib/money';
import { blankItem, newSubItem, type EditorDetails, type EditorItem, type EditorSubItem, type Option } from './editor-model';
import { descriptionToEditorLines, parseDayCount } from './editor-text';
import { serviceCategoryFromText, taxTypeFromText, taxZoneFromText } from './tax';

function splitQuoted(text: string, separator: string, keepQuotes: boolean, keepEmptyLast: boolean): string[] {
  const out: string[] = [];
  let current = '';
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') {
      quoted = !quoted;
      if (keepQuotes) current += ch;
    } else if (ch === separator && !quoted) {
      out.push(current);
      current = '';
    } else current += ch;
  }
  if (keepEmptyLast || current !== '') out.push(current);
  return out;
}

/**
 * Rows of pasted spreadsheet text; a trailing line feed gives no empty last row. The
 * quote characters stay in the row so that the cell split still sees which tabs were
 * quoted; the cells drop them.
 */
export function splitSpreadsheetRows(text: string): string[] {
  return splitQuoted(text, '\n', true, false);
}

/** Cells of one row; a row without tabs is one cell. */
export function splitSpreadsheetCells(row: string): string[] {
  return splitQuoted(row, '\t', false, true);
}

/** The rows of a paste that say something, each split into cells. */
export function spreadsheetRows(text: string): string[][] {
  return splitSpreadsheetRows(text)
    .filter((row) => row.replace(/"/g, '').trim() !== '')
    .map(splitSpreadsheetCells);
}

const cellAt = (cells: readonly string[], column: number) => cells[column - 1] ?? '';

/**
 * A pasted price as minor units. An amount that reads as non-zero is taken as is; a
 * written zero ("Rp 0", "0,00") is "0"; anything else pastes as an empty price rather
 * than a wrong one.
 */
export function pastedMoneyCell(row: CurrencyRow, cell: string): string {
  const text = cell.trim();
  if (text === '') return '';
  const amount = parseMoneyOrZero(row, text);
  if (amount !== 0) return String(amount);
  let rest = text;
  for (const mark of [row.symbol, row.groupSep, row.decimalSep]) {
    if (mark) rest = rest.split(mark).join('');
  }
  rest = rest.replace(/\s/g, '').replace(/^[-+]/, '');
  return /^0+$/.test(rest) ? '0' : '';
}

export function pastedMarginPercent(cell: string): number {
  const digits = cell.replace(/[^0-9]/g, '');
  if (digits === '') return 0;
  return Math.min(Number.parseInt(digits, 10), maxMarginPercent);
}

/** How units are commonly written in spreadsheets, mapped to the company's unit values. */
export const unitAliases: Readonly<Record<string, string>> = {
  lots: 'Lot',
  pc: 'Pc',
  pcs: 'Pc',
  piece: 'Pc',
  pieces: 'Pc',
  unit: 'Pc',
  units: 'Pc',
  ls: 'LS',
  lump: 'LS',
  set: 'set',
  sets: 'set',
  m: 'meter',
  mtr: 'meter',
  mtrs: 'meter',
  meters: 'meter',
  metre: 'meter',
  metres: 'meter',
  m2: 'm2',
  'm\u00b2': 'm2',
  sqm: 'm2',
  sqmeters: 'm2',
  sqmeter: 'm2',
  m3: 'm3',
  'm\u00b3': 'm3',
  cbm: 'm3',
  cum: 'm3',
  hr: 'Hour',
  hrs: 'Hour',
  hours: 'Hour',
  days: 'Day',
  weeks: 'Week',
  months: 'Month',
  years: 'Year',
  quarters: 'Quarter',
};

export function matchUnit(cell: string, options: readonly Option<string>[], fallback: string): string {
  const text = cell.trim();
  if (text === '') return fallback;
  const sameAs = (value: string) => options.find((o) => o.value.toLowerCase() === value.toLowerCase());
  const alias = Object.hasOwn(unitAliases, text.toLowerCase()) ? unitAliases[text.toLowerCase()] : undefined;
  return (alias !== undefined ? sameAs(alias) : undefined)?.value ?? sameAs(text)?.value ?? fallback;
}

/** A description cell: plain lines form the description, "- " and "* " lines its bullets. */
export const splitDescriptionCell = descriptionToEditorLines;

export interface DetailsFromRow {
  details: EditorDetails;
  clientCode: number;
}

/**
 * The details form's row: subject, recipient, validity, payment term, lead time in
 * days, (unused), client code, Incoterm, tax zone, tax type, service category.
 */
export function detailsFromSpreadsheetRow(details: EditorDetails, cells: readonly string[]): DetailsFromRow {
  const cell = (n: number) => cellAt(cells, n);
  const next: EditorDetails = {
    ...details,
    subject: cell(1).trim(),
    recipientName: cell(2).trim(),
    validity: parseIntOrZero(cell(3)) || 30,
    paymentTerm: parseIntOrZero(cell(4)) || 90,
    leadTimeYears: 0,
    leadTimeMonths: 0,
    leadTimeWeeks: 0,
    leadTimeDays: parseDayCount(cell(5)),
    incoterm: cell(8).trim() || 'EXW',
  };
  if (cell(9).trim() !== '') next.taxZone = taxZoneFromText(cell(9));
  if (cell(10).trim() !== '') {
    next.taxType = taxTypeFromText(cell(10));
    next.serviceCategory = '';
  }
  if (next.taxType === 'Services' && cell(11).trim() !== '') next.serviceCategory = serviceCategoryFromText(cell(11));
  return { details: next, clientCode: parseIntOrZero(cell(7)) || 2 };
}

function pastedMargin(cell: string) {
  const percent = pastedMarginPercent(cell);
  return { marginPercent: String(percent), marginEnabled: percent > 0 };
}

/** A line row: description, unit, quantity, unit price, margin percent (the plain line's field order). */
export function lineFromSpreadsheetRow(
  cells: readonly string[],
  currency: CurrencyRow,
  units: readonly Option<string>[],
  defaultUnit: string,
): Omit<EditorItem, 'key'> {
  const { key: _key, ...blank } = blankItem(0, defaultUnit);
  const cell = (n: number) => cellAt(cells, n);
  const { description, bullets } = splitDescriptionCell(cell(1));
  return {
    ...blank,
    description,
    bullets,
    uom: matchUnit(cell(2), units, defaultUnit),
    qty: cell(3).trim() || '1',
    unitPrice: pastedMoneyCell(currency, cell(4)),
    ...pastedMargin(cell(5)),
  };
}

/** A part row: description, quantity, unit, unit cost, margin percent (the part's field order). */
export function partFromSpreadsheetRow(
  cells: readonly string[],
  currency: CurrencyRow,
  units: readonly Option<string>[],
  defaultUnit: string,
  id: number,
): EditorSubItem {
  const cell = (n: number) => cellAt(cells, n);
  return {
    ...newSubItem(id, '', defaultUnit),
    description: cell(1).trim(),
    qty: cell(2).trim() || '1',
    uom: matchUnit(cell(3), units, defaultUnit),
    unitCost: pastedMoneyCell(currency, cell(4)),
    ...pastedMargin(cell(5)),
  };
}
