import { describe, expect, it } from 'vitest';
import type { backend } from '../../../bindings/models';
import {
  activeFilterChips,
  activeFilterCount,
  buildListQuery,
  customerCell,
  defaultListFilters,
  deletionTarget,
  formatListDate,
  initialListState,
  pagerText,
  plainInitialListState,
  poNumberLabel,
  purchaseOrderListReducer,
  quotationCell,
  rowSourceState,
  searchDelay,
  visibleFilterCount,
  type ListFilters,
  type ListState,
} from './list-state';

const filters = (patch: Partial<ListFilters> = {}): ListFilters => ({ ...defaultListFilters, ...patch });

const row = (patch: Partial<backend.PurchaseOrderListRowDTO> = {}) =>
  ({
    ID: 12,
    State: 'draft',
    PONumber: 'PO-77',
    QuoteNumber: '1505260003',
    CustomerName: 'PT Maju',
    ReceivedDate: '2026-03-07',
    Currency: 'IDR',
    SourceRevision: 2,
    SourceMissing: false,
    SourceState: 'live',
    ...patch,
  }) as backend.PurchaseOrderListRowDTO;

describe('initialListState', () => {
  it.each([
    ['drafts', 20, 'draft', 20],
    ['archive', 100, 'saved', 100],
    ['archive', 0, 'saved', 15],
    ['drafts', 2.5, 'draft', 15],
    ['drafts', undefined, 'draft', 15],
  ] as const)('mode %s with page size %s starts with state %s and %d rows a page', (mode, size, state, rows) => {
    const initial = initialListState(mode, size);
    expect(initial.filters.state).toBe(state);
    expect(initial.pageSize).toBe(rows);
    expect(initial.page).toBe(1);
  });
});

describe('buildListQuery', () => {
  it.each([
    ['a page of 0', filters(), 0, 15, 'Page must be a positive whole number.'],
    ['a fractional page', filters(), 1.5, 15, 'Page must be a positive whole number.'],
    ['a page size of 0', filters(), 1, 0, 'Page size must be between 1 and 100.'],
    ['a page size of 101', filters(), 1, 101, 'Page size must be between 1 and 100.'],
    ['an unknown state', filters({ state: 'void' as never }), 1, 15, 'State must be draft or saved.'],
    ['an unknown source filter', filters({ sourceMissing: 'all' as never }), 1, 15, 'Source missing must be any, only or exclude.'],
    ['a day that does not exist', filters({ receivedFrom: '2026-02-29' }), 1, 15, 'Received from must be a YYYY-MM-DD date.'],
    ['a date written another way', filters({ receivedTo: '07/03/2026' }), 1, 15, 'Received to must be a YYYY-MM-DD date.'],
    ['from after to', filters({ receivedFrom: '2026-03-08', receivedTo: '2026-03-07' }), 1, 15, 'Received from must be on or before received to.'],
    ['a customer id of 0', filters({ customerIds: [3, 0] }), 1, 15, 'Customer selection must be a list of customer ids.'],
    ['a fractional customer id', filters({ customerIds: [2.5] }), 1, 15, 'Customer selection must be a list of customer ids.'],
  ])('refuses %s', (_name, f, page, size, error) => {
    expect(buildListQuery(f, page, size)).toEqual({ query: null, error });
  });

  it('checks the page before anything else', () => {
    expect(buildListQuery(filters({ state: 'void' as never }), 0, 0).error).toBe('Page must be a positive whole number.');
  });

  it('trims the texts, copies the customer list and keeps the rest as given', () => {
    const ids = [5, 3];
    const { query, error } = buildListQuery(
      filters({ search: '  acme ', customerIds: ids, receivedFrom: ' 2026-03-01', receivedTo: '2026-03-01 ', state: 'saved', sourceMissing: 'only' }),
      2,
      100,
    );
    expect(error).toBeNull();
    expect(query).toEqual({
      Search: 'acme',
      State: 'saved',
      CustomerIDs: [5, 3],
      ReceivedFrom: '2026-03-01',
      ReceivedTo: '2026-03-01',
      SourceMissing: 'only',
      Page: 2,
      PageSize: 100,
    });
    expect(query?.CustomerIDs).not.toBe(ids);
  });
});

describe('purchaseOrderListReducer', () => {
  const loaded = (patch: Partial<ListState> = {}): ListState => ({ ...plainInitialListState, totalPages: 3, page: 2, seq: 4, ...patch });
  const answer = (patch: Partial<backend.PurchaseOrderListPageDTO> = {}) =>
    ({ PurchaseOrders: [row()], Customers: [{ ID: 1, Name: 'PT Maju' }], Page: 2, PageSize: 20, Total: 31, TotalPages: 2, ...patch }) as backend.PurchaseOrderListPageDTO;

  it.each([
    [9, 3],
    [0, 1],
    [-4, 1],
    [3, 3],
  ])('pageChanged to %d of 3 goes to page %d', (wanted, page) => {
    expect(purchaseOrderListReducer(loaded(), { type: 'pageChanged', page: wanted }).page).toBe(page);
  });

  it('returns the same state for the same page, so nothing reloads', () => {
    const state = loaded();
    expect(purchaseOrderListReducer(state, { type: 'pageChanged', page: 2 })).toBe(state);
  });

  it('goes back to page 1 on a filter change and copies a customer list', () => {
    const ids = [4];
    const next = purchaseOrderListReducer(loaded(), { type: 'filtersChanged', patch: { customerIds: ids } });
    expect(next.page).toBe(1);
    expect(next.filters.customerIds).toEqual([4]);
    expect(next.filters.customerIds).not.toBe(ids);
    expect(next.filters.search).toBe('');
  });

  it('resets the filters to the given state and clears the error', () => {
    const state = loaded({ filters: filters({ search: 'x', state: 'saved', sourceMissing: 'only' }), error: 'bad' });
    const next = purchaseOrderListReducer(state, { type: 'resetFilters', state: 'saved' });
    expect(next.filters).toEqual(filters({ state: 'saved' }));
    expect([next.page, next.error]).toEqual([1, null]);
    expect(purchaseOrderListReducer(state, { type: 'resetFilters' }).filters.state).toBe('');
  });

  it('applies only the answer to the newest query', () => {
    const started = purchaseOrderListReducer(loaded(), { type: 'queryStarted', seq: 5 });
    expect([started.loading, started.seq]).toEqual([true, 5]);
    expect(purchaseOrderListReducer(started, { type: 'queryLoaded', seq: 4, page: answer() })).toBe(started);
    expect(purchaseOrderListReducer(started, { type: 'queryFailed', seq: 4, error: 'late' })).toBe(started);

    const next = purchaseOrderListReducer(started, { type: 'queryLoaded', seq: 5, page: answer() });
    expect(next).toMatchObject({ page: 2, pageSize: 20, total: 31, totalPages: 2, loading: false, error: null });
    expect(next.rows).toHaveLength(1);
    expect(next.customers).toEqual([{ ID: 1, Name: 'PT Maju' }]);
  });

  it('keeps sane counts from an odd answer', () => {
    const started = purchaseOrderListReducer(loaded({ page: 3 }), { type: 'queryStarted', seq: 5 });
    const odd = answer({ PurchaseOrders: null as never, Customers: undefined as never, Page: 0, PageSize: 0, Total: -2, TotalPages: 0 });
    expect(purchaseOrderListReducer(started, { type: 'queryLoaded', seq: 5, page: odd })).toMatchObject({
      rows: [],
      customers: [],
      page: 3,
      pageSize: 15,
      total: 0,
      totalPages: 1,
    });
  });

  it('empties the rows on a failure and keeps the filters and page', () => {
    const state = loaded({ rows: [row()], filters: filters({ search: 'x' }) });
    const next = purchaseOrderListReducer(state, { type: 'queryFailed', seq: 4, error: 'server request failed' });
    expect(next).toMatchObject({ rows: [], loading: false, error: 'server request failed', page: 2 });
    expect(next.filters.search).toBe('x');
  });
});

describe('filter counting and the search delay', () => {
  it('counts each kind of filter once', () => {
    expect(activeFilterCount(filters({ search: '  ' }))).toBe(0);
    expect(
      activeFilterCount(
        filters({ search: 'a', customerIds: [1, 2], receivedFrom: '2026-01-01', receivedTo: '2026-02-01', state: 'draft', sourceMissing: 'exclude' }),
      ),
    ).toBe(6);
  });

  it("does not count a tab's own state", () => {
    expect(visibleFilterCount(filters({ state: 'saved' }), 'archive')).toBe(0);
    expect(visibleFilterCount(filters({ state: 'saved', search: 'x' }), 'archive')).toBe(1);
    expect(visibleFilterCount(filters({ state: 'saved' }), undefined)).toBe(1);
  });

  it.each([
    ['', 'a', 250],
    ['a', 'ab', 250],
    ['ab', 'ab', 0],
    ['ab', '', 0],
    ['ab', '   ', 0],
  ])('from %j to %j waits %d ms', (previous, search, ms) => {
    expect(searchDelay(previous, search)).toBe(ms);
  });
});

describe('row texts', () => {
  it.each([
    ['live', false, 'live'],
    ['never', true, 'never'],
    ['former', false, 'former'],
    ['', true, 'former'],
    ['unknown', false, 'live'],
  ])('source state %j with missing %s reads %s', (state, missing, expected) => {
    expect(rowSourceState(row({ SourceState: state, SourceMissing: missing }))).toBe(expected);
  });

  it('writes the quotation and customer cells by source state', () => {
    expect(quotationCell(row())).toEqual({ text: '1505260003', caption: 'Revision 2' });
    expect(quotationCell(row({ SourceState: 'former', SourceRevision: 1 }))).toEqual({ text: '1505260003', caption: 'Former quotation · revision 1' });
    expect(quotationCell(row({ SourceState: 'never' }))).toEqual({ text: '—', caption: 'No quotation linked' });
    expect(customerCell(row({ CustomerName: ' ', SourceState: 'never' }))).toBe('—');
    expect(customerCell(row({ CustomerName: '' }))).toBe('');
  });

  it('names a row without a PO number by its id', () => {
    expect(poNumberLabel(row({ PONumber: ' ' }))).toBe('Not entered');
    expect(deletionTarget(row({ PONumber: '' }))).toEqual({ id: 12, label: 'purchase order #12' });
    expect(deletionTarget(row())).toEqual({ id: 12, label: 'purchase order PO-77' });
  });

  it.each([
    ['2026-03-07', '7 Mar 2026'],
    ['2026-12-31', '31 Dec 2026'],
    ['2026-02-30', '2026-02-30'],
    ['', ''],
    ['yesterday', 'yesterday'],
  ])('formatListDate(%j) is %j', (text, shown) => {
    expect(formatListDate(text)).toBe(shown);
  });

  it('counts orders in the pager', () => {
    expect(pagerText(1, 1, 1)).toBe('1 purchase order · page 1 of 1');
    expect(pagerText(31, 2, 3)).toBe('31 purchase orders · page 2 of 3');
  });
});

describe('activeFilterChips', () => {
  const customers = [{ ID: 5, Name: 'PT Maju' }];

  it('lists one chip per removable filter, with the change that removes it', () => {
    const chips = activeFilterChips(
      filters({ search: ' acme ', receivedFrom: '2026-03-01', receivedTo: '2026-03-07', sourceMissing: 'only', customerIds: [5, 9], state: 'saved' }),
      customers,
    );
    expect(chips.map((c) => c.label)).toEqual([
      'acme',
      'Received 1 Mar 2026–7 Mar 2026',
      'Source missing only',
      'Customer: PT Maju',
      'Customer: #9',
    ]);
    expect(chips.map((c) => c.clear)).toEqual([
      { search: '' },
      { receivedFrom: '', receivedTo: '' },
      { sourceMissing: 'any' },
      { customerIds: [9] },
      { customerIds: [5] },
    ]);
  });

  it('names a one-sided received range by its side', () => {
    expect(activeFilterChips(filters({ receivedFrom: '2026-03-01' }), [])[0].label).toBe('Received from 1 Mar 2026');
    expect(activeFilterChips(filters({ receivedTo: '2026-03-01', sourceMissing: 'exclude' }), []).map((c) => c.label)).toEqual([
      'Received to 1 Mar 2026',
      'Source present only',
    ]);
  });
});
