import { describe, expect, it } from 'vitest';
import {
  appendGroupLine,
  finalSaveBlockedAnnouncement,
  finalSaveBlockedMessage,
  formatOrderDate,
  groupEditorLines,
  groupsToGridItems,
  headerQuoteMode,
  lineGroupTitle,
  moveGroupLine,
  newEditorLine,
  offeredQuotationItems,
  parseMatchValue,
  patchGridLine,
  placeQuotationItem,
  ppnRowLabel,
  quotationMatchOptions,
  removeLineOrGroup,
  renameLineGroup,
  splitLineIntoGroup,
  applyAllQuotationItems,
} from './editor-lines';
import { groupQuotationLines } from './quotation-items';
import { IDR, USD, line, sourceLine } from '../test-fixtures';

const keysOf = (lines: { key: number }[]) => lines.map((l) => l.key);

describe('groupEditorLines', () => {
  it('shows two lines answering sub-items 3.1 and 3.2 as one split line titled by the quotation item', () => {
    const a = line({ quotationItemNo: 3, quotationSubNo: 1 });
    const plain = line({ quotationItemNo: 1 });
    const b = line({ quotationItemNo: 3, quotationSubNo: 2 });
    const groups = groupEditorLines([a, plain, b]);
    expect(groups.map((g) => [g.key, g.groupKey, keysOf(g.lines)])).toEqual([
      [a.key, 'q:3', [a.key, b.key]],
      [plain.key, '', [plain.key]],
    ]);
    expect(lineGroupTitle(groups[0])).toBe('Quotation item 3');
  });

  it.each([
    ['  Trays ', 3, 'Trays'],
    ['', 3, 'Quotation item 3'],
    ['   ', null, 'Split line'],
  ])('titles a group with parent %j and item %j as %j', (parent, itemNo, title) => {
    const [group] = groupEditorLines([line({ groupKey: 'g:x', parentDescription: parent, quotationItemNo: itemNo })]);
    expect(lineGroupTitle(group)).toBe(title);
  });

  it('keeps a renamed split line together after its quotation numbers are cleared', () => {
    const a = line({ quotationItemNo: 3, quotationSubNo: 1 });
    const b = line({ quotationItemNo: 3, quotationSubNo: 2 });
    const renamed = renameLineGroup([a, b], 'q:3', 'Trays').map((l) => ({ ...l, quotationItemNo: null, quotationSubNo: null }));
    const groups = groupEditorLines(renamed);
    expect(groups).toHaveLength(1);
    expect(lineGroupTitle(groups[0])).toBe('Trays');
  });
});

describe('grid mapping', () => {
  it('hands prices to the grid as minor-unit digits and takes them back as money text', () => {
    const plain = line({ unitPrice: '$12.50', descriptionLines: ['zinc'] });
    const bad = line({ unitPrice: 'abc' });
    const sub = line({ groupKey: 'g:1', parentDescription: 'Set', unitPrice: '$1.00', uom: 'm' });
    const items = groupsToGridItems(groupEditorLines([plain, bad, sub]), USD);
    expect(items[0]).toMatchObject({ unitPrice: '1250', bullets: ['zinc'], subItems: [], marginEnabled: false });
    expect(items[1].unitPrice).toBe('');
    expect(items[2]).toMatchObject({ description: 'Set', qty: '1', uom: 'm', unitPrice: '', discountEnabled: false });
    expect(items[2].subItems).toEqual([expect.objectContaining({ id: sub.key, unitCost: '100' })]);

    expect(patchGridLine([plain], plain.key, 'unitPrice', '1999', USD)[0].unitPrice).toBe('$19.99');
    expect(patchGridLine([plain], plain.key, 'unitPrice', '', USD)[0].unitPrice).toBe('');
  });

  it.each([
    ['description', 'New', { description: 'New' }],
    ['qty', '2.5', { quantity: '2.5' }],
    ['uom', 'm', { uom: 'm' }],
    ['discountEnabled', true, { discountEnabled: true }],
    ['discountPercent', '10', { discountPercent: '10' }],
    ['bullets', ['a', 'b'], { descriptionLines: ['a', 'b'] }],
  ])('patches %s of a plain line', (field, value, expected) => {
    const l = line();
    expect(patchGridLine([l], l.key, field, value, IDR)[0]).toMatchObject(expected);
  });

  it.each([
    ['marginEnabled', true],
    ['discountEnabled', 'yes'],
    ['qty', 3],
  ])('leaves the list as it was for %s = %j', (field, value) => {
    const lines = [line()];
    expect(patchGridLine(lines, lines[0].key, field, value, IDR)).toBe(lines);
  });
});

describe('split-line edits', () => {
  const a = line({ description: 'Tray' });
  const b = line();
  it('splits a line into a titled group with the new line right after it, then appends and moves inside the group', () => {
    const added = newEditorLine(50, 'Pc');
    let lines = splitLineIntoGroup([a, b], a.key, 'g:k', added);
    expect(lines.map((l) => [l.key, l.groupKey, l.parentDescription])).toEqual([
      [a.key, 'g:k', 'Tray'],
      [50, 'g:k', 'Tray'],
      [b.key, '', ''],
    ]);
    lines = appendGroupLine(lines, 'g:k', newEditorLine(51, 'Pc'));
    expect(keysOf([...lines])).toEqual([a.key, 50, 51, b.key]);
    expect(keysOf([...moveGroupLine(lines, 'g:k', 51, -2)])).toEqual([51, 50, a.key, b.key]);
    // Past the group's end nothing moves, even though another line follows.
    expect(moveGroupLine(lines, 'g:k', 51, 1)).toBe(lines);
    expect(keysOf(removeLineOrGroup([...lines], 'g:k', 50))).toEqual([b.key]);
    expect(keysOf(removeLineOrGroup([...lines], '', b.key))).toEqual([a.key, 50, 51]);
  });
});

describe('quotation items beside the lines', () => {
  const sources = [
    sourceLine({ QuotationItemNo: 1, Description: 'Tray', UnitPriceMinor: 1000 }),
    sourceLine({ QuotationItemNo: 2, Description: 'Cover' }),
    sourceLine({ QuotationItemNo: 3, QuotationSubNo: 1, Description: 'Bolt', ParentDescription: 'Kit' }),
  ];
  const items = groupQuotationLines(sources);

  it('attaches an item that a line names but does not hold exactly, and lists items no line names', () => {
    const changed = line({ quotationItemNo: 1, description: 'Tray', unitPrice: '900' });
    const extra = line();
    const groups = groupEditorLines([changed, extra]);
    const offered = offeredQuotationItems(groups, items, [changed, extra], new Set(), IDR);
    expect([...offered.attached].map(([k, i]) => [k, i.itemNo])).toEqual([[changed.key, 1]]);
    expect(offered.unmatched.map((i) => i.itemNo)).toEqual([2, 3]);
    expect(offeredQuotationItems(groups, items, [changed, extra], new Set([1, 3]), IDR).unmatched.map((i) => i.itemNo)).toEqual([2]);

    const exact = line({ quotationItemNo: 1, description: 'Tray', unitPrice: '1000' });
    expect(offeredQuotationItems(groupEditorLines([exact]), items, [exact], new Set(), IDR).attached.size).toBe(0);
  });

  it('Use all replaces the attached group in place and appends the others with fresh keys, in one list', () => {
    const changed = line({ key: 0, quotationItemNo: 1, unitPrice: '900' });
    const other = line({ key: 1 });
    const lines = [changed, other];
    const groups = groupEditorLines(lines);
    const offered = offeredQuotationItems(groups, items, lines, new Set(), IDR);
    const out = applyAllQuotationItems(lines, groups, offered, 2, IDR);
    expect(out.map((l) => [l.key, l.quotationItemNo, l.quotationSubNo, l.description])).toEqual([
      [2, 1, null, 'Tray'],
      [1, null, null, 'Cable tray'],
      [3, 2, null, 'Cover'],
      [4, 3, 1, 'Bolt'],
    ]);
  });

  it('appends when the target line is gone', () => {
    const l = line({ key: 0 });
    expect(keysOf(placeQuotationItem([l], items[1], { lineKey: 99 }, 5, IDR))).toEqual([0, 5]);
  });
});

describe('texts and choices', () => {
  it.each([
    ['2026-01-05', '5 Jan 2026'],
    ['', '—'],
    ['05/01/2026', '05/01/2026'],
  ])('formatOrderDate(%j) = %j', (text, want) => expect(formatOrderDate(text)).toBe(want));

  it.each([
    [1100, 'PPN (11%)'],
    [1250, 'PPN (12,5%)'],
  ])('ppnRowLabel(%d)', (bps, want) => expect(ppnRowLabel(bps)).toBe(want));

  it.each([
    ['equal after trimming counts as used', ' 30 days ', '30 days', [], [], 'used'],
    ['a different value is available', '14 days', '30 days', [], [], 'available'],
    ['chosen back stays original even when equal', '30 days', '30 days', [], ['k'], 'original'],
    ['used wins over original', 'x', '30 days', ['k'], ['k'], 'used'],
    ['a blank quotation value gives no bar', 'x', '  ', [], [], null],
  ])('header quote: %s', (_name, typed, quotation, used, original, want) => {
    expect(headerQuoteMode('k', typed, quotation, new Set(used), new Set(original))).toBe(want);
  });

  it('offers the extra choice, every source line and the references missing from the source', () => {
    const options = quotationMatchOptions(
      [sourceLine({ QuotationItemNo: 1, Description: 'Tray' }), sourceLine({ QuotationItemNo: 2, QuotationSubNo: 1, Description: 'Bolt' })],
      [line({ quotationItemNo: 7 }), line({ quotationItemNo: 1 })],
    );
    expect(options.map((o) => [o.value, o.label])).toEqual([
      ['', 'Extra line (no quotation match)'],
      ['1', 'Quotation item 1 · Tray'],
      ['2.1', 'Quotation item 2.1 · Bolt'],
      ['7', 'Quotation item 7 (not in source)'],
    ]);
  });

  it.each([
    ['', { itemNo: null, subNo: null }],
    ['3', { itemNo: 3, subNo: null }],
    ['3.2', { itemNo: 3, subNo: 2 }],
    ['0.1', null],
    ['x', null],
  ])('parseMatchValue(%j)', (value, want) => expect(parseMatchValue(value)).toEqual(want));

  it('words the blocked Final Save with its count', () => {
    expect(finalSaveBlockedMessage([])).toBeNull();
    expect(finalSaveBlockedMessage(['A'])).toBe('Resolve 1 blocker to enable Final Save: A');
    expect(finalSaveBlockedAnnouncement(['A', 'B'])).toBe('Final Save is blocked. 2 blockers: A; B.');
    expect(finalSaveBlockedAnnouncement([])).toBe('Final Save is ready.');
  });
});
