import { describe, expect, it } from 'vitest';
import type { CurrencyRow } from '../../lib/money';
import { baseCurrency } from './currency';
import { defaultDetails } from './editor-model';
import {
  detailsFromSpreadsheetRow,
  lineFromSpreadsheetRow,
  matchUnit,
  partFromSpreadsheetRow,
  pastedMarginPercent,
  pastedMoneyCell,
  spreadsheetRows,
  splitSpreadsheetCells,
  splitSpreadsheetRows,
} from './spreadsheet-paste';

const usd: CurrencyRow = { code: 'USD', exponent: 2, symbol: '$', position: 'before', groupSep: ',', decimalSep: '.', symbolSpaced: false };
const units = ['Pc', 'Lot', 'm2', 'set'].map((value) => ({ value, label: value }));

describe('spreadsheet text', () => {
  it.each([
    ['quoted tab and line feed stay in one cell of one row', 'a\t"x\ty\nz"\tb', [['a', 'x\ty\nz', 'b']]],
    ['a trailing line feed gives no empty row', 'a\tb\nc\td\n', [['a', 'b'], ['c', 'd']]],
    ['carriage returns stay in the row', 'a\tb\r\nc\r\n', [['a', 'b\r'], ['c\r']]],
    ['a row without tabs is one cell; a trailing tab keeps an empty last cell', 'alone\nx\t', [['alone'], ['x', '']]],
  ])('%s', (_name, text, want) => {
    expect(splitSpreadsheetRows(text).map(splitSpreadsheetCells)).toEqual(want);
  });

  it('drops rows that are blank after trimming', () => {
    expect(spreadsheetRows('a\tb\n \t \n""\n\nc')).toEqual([['a', 'b'], ['c']]);
  });

  it('keeps a quoted line feed inside its row for the cell split', () => {
    expect(splitSpreadsheetRows('"x\ny"\tb\nc')).toEqual(['"x\ny"\tb', 'c']);
  });
});

describe('pasted cells', () => {
  it.each([
    [baseCurrency, 'Rp 1.500.000', '1500000'],
    [baseCurrency, '1500000', '1500000'],
    [baseCurrency, '-2.500', '-2500'],
    [baseCurrency, 'Rp 0', '0'],
    [baseCurrency, ' 000 ', '0'],
    [baseCurrency, 'abc', ''],
    [baseCurrency, '1,5', ''],
    [baseCurrency, '   ', ''],
    [usd, '12.50', '1250'],
    [usd, '$1,234.5', '123450'],
    [usd, '+$0.00', '0'],
    [usd, '1.2.3', ''],
  ])('%o price %s pastes as %o', (row, cell, want) => {
    expect(pastedMoneyCell(row, cell)).toBe(want);
  });

  it.each([
    ['15%', 15],
    ['2500', 1000],
    ['', 0],
    ['n/a', 0],
  ])('margin cell %o reads %d', (cell, want) => {
    expect(pastedMarginPercent(cell)).toBe(want);
  });

  it.each([
    ['PCS', units, 'Pc'],
    ['Pieces', units, 'Pc'],
    [' unit ', units, 'Pc'],
    ['sqm', units, 'm2'],
    ['M\u00b2', units, 'm2'],
    ['SETS', units, 'set'],
    ['lot', units, 'Lot'],
    ['furlong', units, 'Lot'],
    ['', units, 'Lot'],
    ['pcs', units.filter((u) => u.value !== 'Pc'), 'Lot'],
    ['pcs', [], 'Lot'],
  ])('unit %o gives %s', (cell, options, want) => {
    expect(matchUnit(cell, options, 'Lot')).toBe(want);
  });
});

describe('details row', () => {
  const start = { ...defaultDetails, note: 'kept', leadTimeYears: 1, leadTimeMonths: 2, leadTimeWeeks: 3, serviceCategory: 'Construction', taxType: 'Services' };

  it('fills every column it reads and keeps the rest', () => {
    const cells = [' Pumps ', ' Budi ', '14', '30', '45 days', 'ignored', '7', ' FOB ', 'Non FTZ', 'Jasa', '1.75%'];
    const { details, clientCode } = detailsFromSpreadsheetRow(start, cells);
    expect(clientCode).toBe(7);
    expect(details).toEqual({
      ...start,
      subject: 'Pumps',
      recipientName: 'Budi',
      validity: 14,
      paymentTerm: 30,
      leadTimeYears: 0,
      leadTimeMonths: 0,
      leadTimeWeeks: 0,
      leadTimeDays: 45,
      incoterm: 'FOB',
      taxZone: 'NonFTZ',
      taxType: 'Services',
      serviceCategory: 'Construction',
    });
  });

  it.each([
    ['a short row falls back to the defaults', ['Only subject'], { validity: 30, paymentTerm: 90, leadTimeDays: 0, incoterm: 'EXW', taxZone: 'FTZ', taxType: 'Services', serviceCategory: 'Construction' }, 2],
    ['zero days and an empty client code', ['S', '', '0', '0', '1234', '', '', ''], { validity: 30, paymentTerm: 90, leadTimeDays: 123 }, 2],
    ['a goods type clears the category and ignores the eleventh cell', ['S', '', '', '', '', '', '9', '', 'FTZ', 'Supply', 'services'], { taxType: 'Goods', serviceCategory: '', taxZone: 'FTZ' }, 9],
    ['a services type without a category cell leaves it empty', ['S', '', '', '', '', '', '', '', '', 'services'], { taxType: 'Services', serviceCategory: '' }, 2],
  ] as const)('%s', (_name, cells, want, code) => {
    const { details, clientCode } = detailsFromSpreadsheetRow(start, cells);
    expect(details).toMatchObject(want);
    expect(clientCode).toBe(code);
  });
});

describe('line and part rows', () => {
  it('reads a line row in the order description, unit, quantity, price, margin', () => {
    const [cells] = spreadsheetRows('"Pump set\n- 220 V"\tpcs\t3\tRp 1.500.000\t15%\n');
    expect(lineFromSpreadsheetRow(cells, baseCurrency, units, 'Lot')).toEqual({
      description: 'Pump set',
      bullets: ['220 V'],
      qty: '3',
      uom: 'Pc',
      unitPrice: '1500000',
      marginEnabled: true,
      marginPercent: '15',
      discountEnabled: false,
      discountPercent: '0',
      subItems: [],
      showSubPrices: false,
    });
  });

  it('gives a blank quantity 1, an unknown unit the default and an empty margin no margin', () => {
    const line = lineFromSpreadsheetRow(['', 'crate', ' ', 'abc'], baseCurrency, units, 'Lot');
    expect(line).toMatchObject({ description: '', qty: '1', uom: 'Lot', unitPrice: '', marginEnabled: false, marginPercent: '0' });
  });

  it('reads a part row with quantity before unit', () => {
    const part = partFromSpreadsheetRow([' Frame ', '4', 'sets', '$12.50', '2500'], usd, units, 'Lot', 9);
    expect(part).toEqual({
      id: 9,
      description: 'Frame',
      qty: '4',
      uom: 'set',
      unitCost: '1250',
      marginEnabled: true,
      marginPercent: '1000',
      discountEnabled: false,
      discountPercent: '0',
      bullets: [],
    });
  });
});
