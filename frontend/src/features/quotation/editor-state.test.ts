import { describe, expect, it } from 'vitest';
import { backend } from '../../bindings/models';
import { blankItem, newSubItem, type EditorItem } from './editor-model';
import { applyLineOp, editorReducer, initialEditorState, type LineOp } from './editor-state';

const lines = (items: EditorItem[], nextItemKey = 5, nextSubItemId = 10) => ({ items, nextItemKey, nextSubItemId });
const item = (key: number, fields: Partial<EditorItem> = {}) => ({ ...blankItem(key, 'Pc'), ...fields });
const run = (items: EditorItem[], op: LineOp) => applyLineOp(lines(items), op);

describe('line operations', () => {
  it('adds a line with the next key and keeps the only line', () => {
    const added = run([item(0)], { op: 'add', uom: 'Lot' });
    expect(added.items.map((i) => [i.key, i.uom])).toEqual([[0, 'Pc'], [5, 'Lot']]);
    expect(added.nextItemKey).toBe(6);
    expect(run([item(0)], { op: 'remove', key: 0 }).items).toHaveLength(1);
    expect(run([item(0)], { op: 'remove', key: 0, allowEmpty: true }).items).toHaveLength(0);
    expect(run([item(0), item(1)], { op: 'remove', key: 0 }).items.map((i) => i.key)).toEqual([1]);
  });

  it('splits the non-blank bullets, trimmed, into parts', () => {
    const split = run([item(0, { bullets: [' a ', '', '  ', 'b'], qty: '4', showSubPrices: true })], { op: 'split', key: 0, uom: 'Lot' });
    const line = split.items[0];
    expect(line.subItems.map((s) => [s.id, s.description, s.uom])).toEqual([[10, 'a', 'Lot'], [11, 'b', 'Lot']]);
    expect(line).toMatchObject({ bullets: [], qty: '1', uom: 'Lot', showSubPrices: false });
    expect(split.nextSubItemId).toBe(12);
  });

  it('splits a line without bullets into one blank part', () => {
    const split = run([item(0)], { op: 'split', key: 0, uom: 'Pc' });
    expect(split.items[0].subItems.map((s) => s.description)).toEqual(['']);
  });

  it('merges back only the non-blank part descriptions', () => {
    const parts = [newSubItem(1, ' Seal '), newSubItem(2, ' '), newSubItem(3, 'Bolt')];
    const merged = run([item(0, { subItems: parts, showSubPrices: true })], { op: 'merge', key: 0 });
    expect(merged.items[0]).toMatchObject({ bullets: ['Seal', 'Bolt'], subItems: [], showSubPrices: false });
  });

  it.each([
    ['up from the middle', 2, -1, [2, 1, 3]],
    ['down from the middle', 2, 1, [1, 3, 2]],
    ['up from the top', 1, -1, [1, 2, 3]],
    ['down from the bottom', 3, 1, [1, 2, 3]],
  ] as const)('moves a part %s', (_name, id, direction, want) => {
    const parts = [newSubItem(1), newSubItem(2), newSubItem(3)];
    const moved = run([item(0, { subItems: parts })], { op: 'movePart', key: 0, id, direction });
    expect(moved.items[0].subItems.map((s) => s.id)).toEqual(want);
  });

  it('removing the last part leaves a plain line', () => {
    const out = run([item(0, { subItems: [newSubItem(1, 'x')] })], { op: 'removePart', key: 0, id: 1 });
    expect(out.items[0].subItems).toEqual([]);
  });

  it('edits bullets of lines and parts by index', () => {
    let l = lines([item(0, { subItems: [newSubItem(1)] })]);
    for (const op of [
      { op: 'addBullet', key: 0 },
      { op: 'addBullet', key: 0 },
      { op: 'changeBullet', key: 0, index: 1, value: 'two' },
      { op: 'removeBullet', key: 0, index: 0 },
      { op: 'addPartBullet', key: 0, id: 1 },
      { op: 'changePartBullet', key: 0, id: 1, index: 0, value: 'inc' },
      { op: 'patchPart', key: 0, id: 1, fields: { unitCost: '50' } },
    ] as LineOp[])
      l = applyLineOp(l, op);
    expect(l.items[0].bullets).toEqual(['two']);
    expect(l.items[0].subItems[0]).toMatchObject({ id: 1, bullets: ['inc'], unitCost: '50' });
  });

  it('pastes lines in place of the receiving line and after it', () => {
    const pasted = [item(-1, { description: 'A' }), item(-1, { description: 'B' }), item(-1, { description: 'C' })];
    const out = run([item(0), item(1, { description: 'R' }), item(2)], { op: 'pasteLines', key: 1, lines: pasted });
    expect(out.items.map((i) => [i.key, i.description])).toEqual([[0, ''], [1, 'A'], [5, 'B'], [6, 'C'], [2, '']]);
    expect(out.nextItemKey).toBe(7);
    expect(run([item(0)], { op: 'pasteLines', key: 9, lines: pasted }).items).toHaveLength(1);
  });

  it('appends pasted parts and drops those without a description', () => {
    const parts = [newSubItem(0, 'A'), newSubItem(0, ''), newSubItem(0, 'C')];
    const out = run([item(0, { subItems: [newSubItem(1, 'x')] })], { op: 'pasteParts', key: 0, parts });
    expect(out.items[0].subItems.map((s) => [s.id, s.description])).toEqual([[1, 'x'], [10, 'A'], [12, 'C']]);
    expect(out.nextSubItemId).toBe(13);
  });
});

describe('editor reducer', () => {
  const prepared = {
    ...initialEditorState,
    previews: { customer: new backend.CustomerPreview(), internal: new backend.InternalBreakdown(), html: '<p/>' },
    status: { type: 'error' as const, message: 'x' },
  };

  it.each([
    ['a line change', { type: 'line', action: { op: 'change', key: 0, field: 'description', value: 'x' } }],
    ['a details change', { type: 'details', details: { subject: 'y' } }],
    ['another client', { type: 'customer', customerId: 9 }],
  ] as const)('%s drops the previews and the status', (_name, action) => {
    const next = editorReducer(prepared, action);
    expect(next.previews).toBeNull();
    expect(next.status).toEqual({ type: 'idle' });
  });

  it('keeps the previews when nothing changed', () => {
    expect(editorReducer(prepared, { type: 'customer', customerId: prepared.customerId })).toBe(prepared);
    expect(editorReducer(prepared, { type: 'line', action: { op: 'remove', key: 0 } })).toBe(prepared);
  });

  it('gives lines made before the unit list arrived the company unit', () => {
    const s = { ...initialEditorState, items: [{ ...blankItem(0, ''), subItems: [newSubItem(1, 'a', ''), newSubItem(2, 'b', 'm')] }] };
    const next = editorReducer(s, { type: 'fillUnits', uom: 'Lot' });
    expect(next.items[0].uom).toBe('Lot');
    expect(next.items[0].subItems.map((p) => p.uom)).toEqual(['Lot', 'm']);
  });
});
