import { describe, expect, it } from 'vitest';
import {
  canConfirm,
  canContinue,
  issuedOnText,
  searchDelayMs,
  sourcePageFrom,
  sourcePickerInitialState,
  sourcePickerReducer,
  sourceQueryFrom,
  sourceTarget,
  validationFailureText,
  visibleRows,
  type RevisionEntry,
  type SourcePickerAction,
  type SourcePickerState,
  type SourceRow,
} from './source-picker-state';

const row = (id: number, activePO: SourceRow['activePO'] = null): SourceRow => ({
  id,
  quoteNumber: `15012500${id}`,
  subject: 'Pump overhaul',
  customerName: 'PT Maju',
  latestRevision: 2,
  issuedRevisionCount: 2,
  activePO,
});
const rev = (n: number): RevisionEntry => ({ revision: n, issuedAt: `2025-0${n}-10T03:00:00Z` });
const run = (actions: SourcePickerAction[], from: SourcePickerState = sourcePickerInitialState) =>
  actions.reduce(sourcePickerReducer, from);
const onStep2 = (revisions: RevisionEntry[]) =>
  run([
    { type: 'quotationSelected', quotation: row(1) },
    { type: 'revisionsLoaded', quotationId: 1, revisions },
  ]);

describe('source picker reducer', () => {
  it('takes a page answer, its page number included, and empties the list on failure', () => {
    const loaded = run([
      { type: 'pageChanged', page: 4 },
      { type: 'rowsLoading' },
      { type: 'rowsLoaded', page: { quotations: [row(1)], page: 2, pageSize: 10, total: 11, totalPages: 2 } },
    ]);
    expect(loaded).toMatchObject({ page: 2, pageSize: 10, total: 11, totalPages: 2, rowsLoading: false, rows: [row(1)] });
    expect(run([{ type: 'rowsLoading' }, { type: 'rowsFailed', error: 'offline' }], loaded)).toMatchObject({
      rows: [],
      rowsLoading: false,
      rowsError: 'offline',
    });
  });

  it.each<[string, SourcePickerAction, number]>([
    ['a search', { type: 'searchChanged', search: 'pump' }, 1],
    ['the filter', { type: 'hideUsedChanged', hideUsed: true }, 1],
    ['a page below 1', { type: 'pageChanged', page: 0 }, 3],
  ])('the page after %s', (_name, action, page) => {
    expect(run([{ type: 'pageChanged', page: 3 }, action]).page).toBe(page);
  });

  it('never chooses a quotation that already has a purchase order', () => {
    const used = row(2, { id: 9, state: 'draft' });
    expect(sourcePickerReducer(sourcePickerInitialState, { type: 'quotationSelected', quotation: used })).toBe(
      sourcePickerInitialState,
    );
  });

  it.each<[string, number | null, RevisionEntry[], number | null]>([
    ['a single revision is chosen for the user', null, [rev(1)], 1],
    ['several revisions wait for a choice', null, [rev(1), rev(2)], null],
    ['a choice still offered is kept', 2, [rev(1), rev(2), rev(3)], 2],
    ['a choice withdrawn falls to the only one left', 2, [rev(3)], 3],
    ['a choice withdrawn among several is cleared', 2, [rev(1), rev(3)], null],
  ])('revisions loaded: %s', (_name, chosen, revisions, expected) => {
    const s = { ...onStep2([rev(1), rev(2)]), selectedRevision: chosen, revisionsLoading: true };
    expect(sourcePickerReducer(s, { type: 'revisionsLoaded', quotationId: 1, revisions }).selectedRevision).toBe(expected);
  });

  it('ignores revision answers for a quotation no longer chosen', () => {
    const s = run([{ type: 'quotationSelected', quotation: row(1) }]);
    expect(sourcePickerReducer(s, { type: 'revisionsLoaded', quotationId: 7, revisions: [rev(1)] })).toBe(s);
    expect(sourcePickerReducer(s, { type: 'revisionsFailed', quotationId: 7, error: 'x' })).toBe(s);
    const failed = sourcePickerReducer(s, { type: 'revisionsFailed', quotationId: 1, error: 'gone' });
    expect(failed).toMatchObject({ revisions: [], revisionsLoading: false, revisionsError: 'gone', selectedRevision: null });
    expect(canContinue(failed)).toBe(false);
  });

  it('walks forward and back through the three steps', () => {
    const two = onStep2([rev(1)]);
    expect(canContinue(two)).toBe(true);
    expect(canContinue({ ...two, revisionsLoading: true })).toBe(false);
    expect(sourceTarget(two)).toEqual({ quotationId: 1, revisionNumber: 1 });

    const three = sourcePickerReducer(two, { type: 'continue' });
    expect(three.step).toBe(3);
    expect(canConfirm(three)).toBe(true);
    const confirming = sourcePickerReducer(three, { type: 'confirmStarted' });
    expect(canConfirm(confirming)).toBe(false);
    expect(sourcePickerReducer(confirming, { type: 'confirmStarted' })).toBe(confirming);
    const failed = sourcePickerReducer(confirming, { type: 'confirmFailed', error: 'refused' });
    expect(failed).toMatchObject({ confirming: false, confirmError: 'refused' });

    const backTo2 = sourcePickerReducer(failed, { type: 'back' });
    expect(backTo2).toMatchObject({ step: 2, confirmError: null, selectedRevision: 1 });
    const backTo1 = sourcePickerReducer(backTo2, { type: 'back' });
    expect(backTo1).toMatchObject({ step: 1, selected: null, revisions: [], selectedRevision: null });
    expect(sourceTarget(backTo1)).toBeNull();
    expect(sourcePickerReducer(backTo1, { type: 'back' })).toBe(backTo1);
  });

  it('chooses revisions only on step 2 and continues only when it may', () => {
    expect(sourcePickerReducer(sourcePickerInitialState, { type: 'revisionSelected', revision: 2 })).toBe(sourcePickerInitialState);
    const undecided = onStep2([rev(1), rev(2)]);
    expect(sourcePickerReducer(undecided, { type: 'continue' })).toBe(undecided);
  });

  it('hides used quotations on the page too', () => {
    const s = { ...sourcePickerInitialState, rows: [row(1), row(2, { id: 5, state: 'saved' })] };
    expect(visibleRows(s).map((r) => r.id)).toEqual([1, 2]);
    expect(visibleRows({ ...s, hideUsed: true }).map((r) => r.id)).toEqual([1]);
  });
});

describe('source picker texts and timing', () => {
  it.each([
    ['quotation_not_found', 'This quotation no longer exists. Go back and choose another source.'],
    ['revision_not_found', 'That revision is no longer available. Go back and choose another revision.'],
    ['quotation_locked', 'This source can no longer be used. Go back and choose another.'],
    ['', 'This source can no longer be used. Go back and choose another.'],
  ])('validation reason %s', (reason, text) => {
    expect(validationFailureText(reason)).toBe(text);
  });

  it.each<[string, string | null, number]>([
    ['pump', null, 250],
    ['pump', 'pum', 250],
    ['pump', 'pump', 0],
    ['   ', 'pump', 0],
    ['', 'pump', 0],
  ])('search %j after %j waits %d ms', (search, previous, delay) => {
    expect(searchDelayMs(search, previous)).toBe(delay);
  });

  it.each([
    ['a morning in WIB', '2025-03-10T03:00:00Z', 'Issued 2025-03-10'],
    ['an evening in UTC, already the next day in WIB', '2026-12-15T20:14:00Z', 'Issued 2026-12-16'],
    ['a time written with its own offset', '2026-12-16T03:14:00+07:00', 'Issued 2026-12-16'],
    ['text that is no time, shorter than a date', 'today', 'Issued today'],
  ])('shows the company date a revision was issued on: %s', (_name, issuedAt, want) => {
    expect(issuedOnText(issuedAt)).toBe(want);
  });
});

describe('source records', () => {
  it('maps a source page with its purchase orders as draft or saved', () => {
    const page = sourcePageFrom({
      Quotations: [
        { QuoteNumber: 'Q1', Subject: 'S', CustomerName: 'C', ID: 1, LatestRevision: 3, IssuedRevisionCount: 2, ActivePO: { ID: 8, State: 'saved' } },
        { QuoteNumber: 'Q2', Subject: 'S', CustomerName: 'C', ID: 2, LatestRevision: 1, IssuedRevisionCount: 1, ActivePO: { ID: 9, State: 'review' } },
        { QuoteNumber: 'Q3', Subject: 'S', CustomerName: 'C', ID: 3, LatestRevision: 1, IssuedRevisionCount: 1, ActivePO: null },
      ],
      Page: 1,
      PageSize: 15,
      Total: 3,
      TotalPages: 1,
    });
    expect(page.quotations.map((q) => q.activePO)).toEqual([{ id: 8, state: 'saved' }, { id: 9, state: 'draft' }, null]);
  });

  it('asks without a purchase order to exclude unless one is given', () => {
    expect(sourceQueryFrom({ page: 2, search: ' pump ', hideUsed: true })).toEqual({
      Search: ' pump ',
      Page: 2,
      HideUsed: true,
      ExcludePOID: 0,
    });
    expect(sourceQueryFrom({ page: 1, search: '', hideUsed: false, excludePOID: 12 }).ExcludePOID).toBe(12);
  });
});
