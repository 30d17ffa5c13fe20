import { describe, expect, it } from 'vitest';
import {
  acknowledgeReconciliationItem,
  commitHeaderValue,
  commitLineValue,
  emptyReconciliationSession,
  normalizeReconciliationSession,
  orderReconciliationItems,
  reconciliationBlockers,
  reconciliationValuesEqual,
  resolutionLabel,
  sessionKeyForLine,
  syncReconciliationSession,
  withItem,
  type ReconciliationItem,
  type ReconciliationLine,
  type ReconciliationSession,
} from './reconciliation-session';
import { IDR, sourceLine } from './test-fixtures';

const actor = { id: 4, name: 'Dewi' };
const owner = { orderId: 42, sourceQuotationId: 9, sourceRevision: 2, poVersion: 5 };
const sources = [sourceLine({ QuotationItemNo: 1 }), sourceLine({ QuotationItemNo: 2, Description: 'Bracket', UnitPriceMinor: 500 })];

function poLine(n: number, fields: Partial<ReconciliationLine> = {}): ReconciliationLine {
  return {
    clientKey: `client:${n}`,
    persistedId: null,
    dtoAlias: null,
    displayNumber: n,
    quotationItemNo: n,
    quotationSubNo: null,
    values: { description: 'Cable tray', uom: 'Pc', quantity: '1', unitPrice: '1000', discountEnabled: false, discountPercent: '0' },
    ...fields,
  };
}

let clock = 0;
const sync = (session: ReconciliationSession | null, lines: ReconciliationLine[], sourceLines = sources) =>
  syncReconciliationSession(session, { ...owner, lines, sourceLines, actor, now: `2026-03-01T10:00:${String(++clock).padStart(2, '0')}Z` });

const item = (session: ReconciliationSession | null, key: string) => session?.Items.find((i) => i.Key === key);
const trail = (i: ReconciliationItem | undefined) => i?.History.map((e) => e.Resolution);

describe('normalizeReconciliationSession', () => {
  it('fills missing lists and optional references', () => {
    const s = normalizeReconciliationSession({ ID: 3, LineIdentities: [{ Key: 'id:1' } as never], Items: [{ Key: 'k', History: [{ Kind: 'difference' } as never] } as never] });
    expect(s.LineIdentities).toEqual([{ Key: 'id:1', ID: null, Removed: false }]);
    expect(s.Items[0]).toMatchObject({ LineKey: null, SourceLineRef: null, Resolution: null });
    expect(s.Items[0].History[0]).toMatchObject({ SourceLineRef: null, Resolution: null });
    expect(normalizeReconciliationSession(null)).toMatchObject({ LineIdentities: [], Items: [] });
  });
});

describe('sessionKeyForLine', () => {
  const identities = [
    { Key: 'id:7', ID: 7, Removed: false },
    { Key: 'client:alias', ID: null, Removed: false },
  ];
  it.each([
    ['the identity holding the stored id', { persistedId: 7, dtoAlias: null, clientKey: 'client:x' }, 'id:7'],
    ['the identity named by the stored alias', { persistedId: 12, dtoAlias: 'client:alias', clientKey: 'client:x' }, 'client:alias'],
    ['the identity named by the client key', { persistedId: null, dtoAlias: null, clientKey: 'client:alias' }, 'client:alias'],
    ['id: and the stored id for a stored line without alias', { persistedId: 12, dtoAlias: null, clientKey: 'client:x' }, 'id:12'],
    ['the alias of a stored line with one', { persistedId: 12, dtoAlias: 'client:y', clientKey: 'client:x' }, 'client:y'],
    ['the client key of a new line', { persistedId: null, dtoAlias: null, clientKey: 'client:x' }, 'client:x'],
  ])('answers %s', (_name, line, key) => {
    expect(sessionKeyForLine(identities, line)).toBe(key);
  });
});

describe('reconciliationValuesEqual', () => {
  it.each([
    ['same text', 'a', 'a', true],
    ['number and text', 5, '5', false],
    ['null and null', null, null, true],
    ['null and empty text', null, '', false],
    ['same discount objects', { Enabled: true, Percent: 5 }, { Percent: 5, Enabled: true }, true],
    ['a member on one side only', { Enabled: false, Percent: 0 }, { Enabled: false }, false],
  ])('%s', (_name, a, b, equal) => {
    expect(reconciliationValuesEqual(a, b)).toBe(equal);
  });
});

describe('commitHeaderValue', () => {
  const commit = (session: ReconciliationSession | null, entered: string, sourceValue = '30 days') =>
    commitHeaderValue(session, { key: 'header:paymentTerms', entered, sourceValue, autoKeep: true, actor, now: `2026-03-01T11:00:${String(++clock).padStart(2, '0')}Z` });
  const record = (session: ReconciliationSession, outcome: ReturnType<typeof commit>) =>
    outcome.itemChanged && outcome.item ? withItem(session, outcome.item) : session;

  it('keeps a difference at once, then records the match when the quotation value is typed back', () => {
    let session = emptyReconciliationSession(owner);
    const first = commit(session, ' 60 days ');
    expect(first).toMatchObject({ notice: null, itemChanged: true });
    expect(first.item).toMatchObject({ Kind: 'difference', POValue: '60 days', SourceValue: '30 days', Status: 'resolved', Resolution: 'kept_po', Label: 'Payment terms' });
    session = record(session, first);
    const second = commit(session, '30 days');
    expect(second.notice).toBe('matched');
    session = record(session, second);
    expect(trail(item(session, 'header:paymentTerms'))).toEqual(['kept_po', 'values_now_match']);
  });

  it('adds another Kept PO event when a kept value is left unchanged', () => {
    let session = record(emptyReconciliationSession(owner), commit(emptyReconciliationSession(owner), '60 days'));
    session = record(session, commit(session, '60 days'));
    expect(trail(item(session, 'header:paymentTerms'))).toEqual(['kept_po', 'kept_po']);
  });

  it('records nothing for a matching value without an item', () => {
    expect(commit(null, '30 days')).toEqual({ notice: 'matched', item: null, itemChanged: false, validationError: null });
  });
});

describe('commitLineValue', () => {
  const commit = (session: ReconciliationSession | null, line: ReconciliationLine, field: Parameters<typeof commitLineValue>[1]['field'], entered?: string) =>
    commitLineValue(session, { line, field, entered, sourceLines: sources, currency: IDR, autoKeep: true, actor, now: '2026-03-01T12:00:00Z' });

  it.each([
    ['quantity', '0', 'Quantity must be greater than zero.'],
    ['unitPrice', 'abc', 'Unit price must be a valid amount.'],
    ['discount', '101', 'Discount must be between 0 and 100.'],
  ] as const)('refuses an unreadable %s without recording', (field, entered, error) => {
    expect(commit(null, poLine(1), field, entered)).toEqual({ notice: null, item: null, itemChanged: false, validationError: error });
  });

  it('records a scaled quantity difference under the line key with its reference', () => {
    const outcome = commit(null, poLine(1), 'quantity', '2.5');
    expect(outcome.item).toMatchObject({
      Key: 'line:client:1:quantity',
      Field: 'line:quantity',
      LineKey: 'client:1',
      SourceLineRef: '1',
      Label: 'Line 1 quantity',
      POValue: 25000,
      SourceValue: 10000,
      Resolution: 'kept_po',
    });
  });

  it('compares a disabled discount as percent 0', () => {
    const line = poLine(1, { values: { ...poLine(1).values, discountEnabled: false, discountPercent: '15' } });
    expect(commit(null, line, 'discount').notice).toBe('matched');
  });

  it('leaves a recorded item alone when the value is left unchanged', () => {
    const first = commit(null, poLine(1), 'quantity', '3');
    const session = withItem(emptyReconciliationSession(owner), first.item!);
    const again = commit(session, poLine(1), 'quantity', '3');
    expect(again.itemChanged).toBe(false);
    expect(again.item).toBe(session.Items[0]);
  });

  it('records nothing for a line without a quotation match', () => {
    expect(commit(null, poLine(3, { quotationItemNo: null }), 'quantity', '3')).toMatchObject({ item: null, notice: null, validationError: null });
  });
});

describe('syncReconciliationSession', () => {
  it('marks a removed line and its items, and revives the identity when the line comes back', () => {
    const l1 = poLine(1);
    const l2 = poLine(2);
    let session = sync(null, [l1, l2])!;
    const kept = commitLineValue(session, { line: l2, field: 'quantity', entered: '9', sourceLines: sources, currency: IDR, autoKeep: true, actor, now: '2026-03-01T12:00:00Z' });
    session = withItem(session, kept.item!);

    session = sync(session, [l1])!;
    expect(session.LineIdentities).toEqual([
      { Key: 'client:1', ID: null, Removed: false },
      { Key: 'client:2', ID: null, Removed: true },
    ]);
    expect(item(session, 'line:client:2:quantity')?.Resolution).toBe('line_removed');
    expect(item(session, 'source:2:match')).toMatchObject({ Kind: 'missing_line', Status: 'unresolved', SourceValue: '2' });

    session = sync(session, [l1, l2])!;
    expect(session.LineIdentities.map((i) => [i.Key, i.Removed])).toEqual([
      ['client:1', false],
      ['client:2', false],
    ]);
    expect(item(session, 'source:2:match')?.Resolution).toBe('match_corrected');
  });

  it('gives both lines of a duplicate an item, and correcting one resolves both', () => {
    const a = poLine(1);
    const b = poLine(2, { quotationItemNo: 1 });
    let session = sync(null, [a, b])!;
    expect(item(session, 'line:client:1:match')).toMatchObject({ Kind: 'duplicate_match', SourceLineRef: '1', Status: 'unresolved', Label: 'Duplicate match · Quotation 1' });
    expect(item(session, 'line:client:2:match')?.Kind).toBe('duplicate_match');
    session = sync(session, [a, { ...b, quotationItemNo: 2 }])!;
    expect(item(session, 'line:client:1:match')?.Resolution).toBe('match_corrected');
    expect(item(session, 'line:client:2:match')?.Resolution).toBe('match_corrected');
  });

  it('turns an extra line into a match and back', () => {
    const extra = poLine(3, { quotationItemNo: null });
    let session = sync(null, [poLine(1), poLine(2), extra])!;
    expect(item(session, 'line:client:3:match')).toMatchObject({ Kind: 'extra_line', POValue: null, Label: 'Extra line · Line 3' });
    session = sync(session, [poLine(1), { ...extra, quotationItemNo: 2 }])!;
    expect(item(session, 'line:client:3:match')?.Resolution).toBe('match_corrected');
    session = sync(session, [poLine(1), poLine(2), extra])!;
    expect(item(session, 'line:client:3:match')).toMatchObject({ Status: 'unresolved', Resolution: null });
    expect(trail(item(session, 'line:client:3:match'))).toEqual(['match_corrected', null]);
  });

  it('returns the same session when nothing changed, and nothing for nothing to record', () => {
    const session = sync(null, [poLine(1), poLine(2)])!;
    expect(sync(session, [poLine(1), poLine(2)])).toBe(session);
    expect(sync(null, [], [])).toBeNull();
  });
});

describe('acknowledging and blockers', () => {
  it('keeps an unknown reference blocking after it was acknowledged as extra', () => {
    const unknown = poLine(3, { quotationItemNo: 8 });
    const lines = [poLine(1), poLine(2), unknown];
    let session = sync(null, lines)!;
    expect(item(session, 'line:client:3:match')).toMatchObject({ Kind: 'extra_line', POValue: '8', Label: 'Unknown reference · 8' });
    session = acknowledgeReconciliationItem(session, 'line:client:3:match', 'extra', actor, 'now');
    expect(item(session, 'line:client:3:match')?.Status).toBe('unresolved');
    expect(trail(item(session, 'line:client:3:match'))).toEqual(['acknowledged_extra']);
    expect(acknowledgeReconciliationItem(session, 'line:client:3:match', 'extra', actor, 'later')).toBe(session);
    expect(reconciliationBlockers(session, lines, sources)).toEqual([{ kind: 'extra_line', label: 'Unknown reference · 8' }]);

    // Acknowledged longer ago than the events a read carries: the service says so, and it is not noted again.
    const read = sync(null, lines)!;
    const known = withItem(read, { ...item(read, 'line:client:3:match')!, EverAcknowledged: true });
    expect(acknowledgeReconciliationItem(known, 'line:client:3:match', 'extra', actor, 'now')).toBe(known);
  });

  it('lifts an omission and an extra line once acknowledged', () => {
    const lines = [poLine(1), poLine(3, { quotationItemNo: null })];
    let session = sync(null, lines)!;
    expect(reconciliationBlockers(session, lines, sources).map((b) => b.label)).toEqual(
      expect.arrayContaining(['Missing line · Quotation 2', 'Extra line · Line 3']),
    );
    session = acknowledgeReconciliationItem(session, 'source:2:match', 'missing', actor, 'now');
    session = acknowledgeReconciliationItem(session, 'line:client:3:match', 'extra', actor, 'now');
    expect(reconciliationBlockers(session, lines, sources)).toEqual([]);
  });

  it('finds structural problems the session has not recorded yet', () => {
    const lines = [poLine(1), poLine(2, { quotationItemNo: 1 }), poLine(3, { quotationItemNo: null })];
    expect(reconciliationBlockers(emptyReconciliationSession(owner), lines, sources).map((b) => b.label)).toEqual([
      'Quotation line 2 is not on this purchase order',
      'Extra line · Line 3',
      'Duplicate match · Quotation 1',
    ]);
  });

  it('without source lines lists only the open items', () => {
    const session = sync(null, [poLine(1)])!;
    expect(reconciliationBlockers(session, [], null)).toEqual([{ kind: 'missing_line', label: 'Missing line · Quotation 2' }]);
  });
});

describe('orderReconciliationItems', () => {
  const at = (key: string, status: string, time: string) => ({ Key: key, Status: status, UpdatedAt: time }) as ReconciliationItem;
  const items = [at('a', 'resolved', '2026-01-01'), at('b', 'unresolved', '2026-01-01'), at('c', 'resolved', '2026-02-01'), at('d', 'unresolved', '')];
  it.each([
    ['all', ['b', 'd', 'c', 'a']],
    ['resolved', ['c', 'a']],
    ['unresolved', ['b', 'd']],
  ] as const)('%s: open first, each group latest first', (filter, keys) => {
    expect(orderReconciliationItems(items, filter).map((i) => i.Key)).toEqual(keys);
  });
});

it('labels resolutions, unknown ones as written', () => {
  expect(['kept_po', 'line_removed', 'custom_rule', null].map(resolutionLabel)).toEqual(['Kept PO', 'Line removed', 'custom_rule', '']);
});
