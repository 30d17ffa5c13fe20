import { describe, expect, it } from 'vitest';
import { blankItem, countFilledItems, defaultDetails, defaultUnitOf, isEditorDirty, newSubItem } from './editor-model';

const line = (fields: object) => ({ ...blankItem(0, 'Pc'), ...fields });
const base = { items: [line({})], details: defaultDetails, subjectBaseline: 'Supply', hasRevisionContext: false };

describe('dirty and filled lines', () => {
  it.each([
    ['a fresh editor', {}, false, 0],
    ['only the default subject', { details: { ...defaultDetails, subject: ' Supply ' } }, false, 0],
    ['another subject', { details: { ...defaultDetails, subject: 'Other' } }, true, 0],
    ['any subject once the baseline is gone', { details: { ...defaultDetails, subject: 'Supply' }, subjectBaseline: null }, true, 0],
    ['a recipient', { details: { ...defaultDetails, recipientName: 'Ana' } }, true, 0],
    ['a revision being edited', { hasRevisionContext: true }, true, 0],
    ['a unit price alone', { items: [line({ unitPrice: '100' })] }, true, 0],
    ['a description line', { items: [line({ bullets: ['', 'x'] })] }, true, 1],
    ['a described part', { items: [line({ subItems: [newSubItem(1, 'Seal')] })] }, true, 1],
    ['a blank part', { items: [line({ subItems: [newSubItem(1)] })] }, false, 0],
  ])('%s', (_name, change, dirty, filled) => {
    const input = { ...base, ...change };
    expect(isEditorDirty(input)).toBe(dirty);
    expect(countFilledItems(input.items)).toBe(filled);
  });

  it.each([
    ['units not loaded', null, 'Lot', 'Lot'],
    ['canonical listed', [{ value: 'Pc', label: 'Pc' }, { value: 'Lot', label: 'Lot' }], 'Lot', 'Lot'],
    ['canonical missing', [{ value: 'Pc', label: 'Pc' }], 'Lot', 'Pc'],
    ['no units', [], 'Lot', ''],
  ])('default unit: %s', (_name, units, canonical, want) => {
    expect(defaultUnitOf(units, canonical)).toBe(want);
  });
});
