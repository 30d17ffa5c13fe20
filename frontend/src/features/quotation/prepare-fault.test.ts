import { describe, expect, it } from 'vitest';
import { blankItem, newSubItem, type EditorItem } from './editor-model';
import { fieldAtFault } from './prepare-fault';

// Line 1 is blank and never sent, so the host's "item 1" is the editor's line 2 and its
// "item 2" the split line 3.
const items: EditorItem[] = [
  blankItem(0, 'Lot'),
  { ...blankItem(1, 'Lot'), description: 'Pump', qty: '0' },
  { ...blankItem(2, 'Lot'), subItems: [newSubItem(1, 'Motor', 'Lot'), newSubItem(2, '', 'Lot')] },
];

describe('fieldAtFault', () => {
  it.each([
    ['subject is required', '#quotation-subject'],
    ['recipient name are required', '#quotation-recipient'],
    ['note cannot be longer than 1000 characters', '[aria-labelledby="quotation-note-label"]'],
    ['payment term must be greater than zero', '[aria-label="Payment"]'],
    ['discount percent cannot be greater than 100', '#quotation-discount'],
    ['item 1: unit of measure "Box" is not on the company\'s unit list', '[aria-label="Unit of measure for line 2"]'],
    ['item 2 sub-item 2: description is required', '[aria-label="Description for sub-item 2 of line 3"]'],
    ['item 2 sub-item 1: quantity must be greater than zero', '[aria-label="Quantity for sub-item 1 of line 3"]'],
    ['item 2: a line with sub-items must use the unit Lot', '[aria-label="Unit of measure for line 3"]'],
    // Unnumbered line checks point at the first sent line that fails them.
    ['item quantity must be greater than zero', '[aria-label="Quantity for line 2"]'],
    ['item description is required', '[aria-label="Description for line 3"]'],
  ])('%s', (message, selector) => {
    expect(fieldAtFault(message, items)).toBe(selector);
  });

  it.each([['item 9: description is required'], ['the service is unavailable'], ['']])('names no field for %j', (message) => {
    expect(fieldAtFault(message, items)).toBeNull();
  });
});
