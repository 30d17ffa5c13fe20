// The purchase-order list as plain state: filters, the page being shown and the
// answer to the newest query. A sequence number keeps a slow answer to an older
// query from overwriting a newer one. A query asked before starts from its last
// answer, and rows a query brought stay on screen when reading that same query
// again fails, with why they may be out of date.
import type { backend } from '../../../bindings/models';
import type { ListFailureTexts } from '../../../components';
import { countText } from '../../../lib/count';
import { isIsoDate } from '../numbers';

export type ListMode = 'drafts' | 'archive';
export type StateFilter = '' | 'draft' | 'saved';
export type SourceFilter = 'any' | 'only' | 'exclude';

export interface ListFilters {
  search: string;
  customerIds: number[];
  /** YYYY-MM-DD or empty. */
  receivedFrom: string;
  receivedTo: string;
  state: StateFilter;
  sourceMissing: SourceFilter;
}

export interface ListCustomer {
  ID: number;
  Name: string;
}

export interface ListState {
  filters: ListFilters;
  page: number;
  rows: backend.PurchaseOrderListRowDTO[];
  customers: ListCustomer[];
  /** False until an answer has said which customers have purchase orders. */
  customersRead: boolean;
  pageSize: number;
  total: number;
  totalPages: number;
  loading: boolean;
  /** Why the list cannot be shown, in its place; null while it can. */
  error: string | null;
  /** Why the rows shown may be out of date (reading them again failed); empty while they are current. */
  outOfDate: string;
  seq: number;
  /** The query the newest read asks, and the one the rows shown answer; null before any. */
  queryKey: string | null;
  rowsQuery: string | null;
}

export const defaultPageSize = 15;
export const searchQuietMs = 250;
export const listLoadFailed = 'The purchase orders could not be loaded. Try again.';
export const listFailureTexts: ListFailureTexts = {
  loadFailed: listLoadFailed,
  couldNotLoad: 'The purchase orders could not be loaded.',
  outOfDate: "These purchase orders may be out of date: we couldn't read them again.",
};
export const filtersNotQueryable = 'These filters cannot be queried.';

export const defaultListFilters: ListFilters = {
  search: '',
  customerIds: [],
  receivedFrom: '',
  receivedTo: '',
  state: '',
  sourceMissing: 'any',
};

export const stateOptions: { value: StateFilter; label: string }[] = [
  { value: '', label: 'All states' },
  { value: 'draft', label: 'Draft' },
  { value: 'saved', label: 'Saved' },
];

export const sourceOptions: { value: SourceFilter; label: string }[] = [
  { value: 'any', label: 'Any source' },
  { value: 'only', label: 'Source missing only' },
  { value: 'exclude', label: 'Source present only' },
];

export const plainInitialListState: ListState = {
  filters: defaultListFilters,
  page: 1,
  rows: [],
  customers: [],
  customersRead: false,
  pageSize: defaultPageSize,
  total: 0,
  totalPages: 1,
  loading: false,
  error: null,
  outOfDate: '',
  seq: 0,
  queryKey: null,
  rowsQuery: null,
};

/** The state a tab starts from: the mode fixes the state filter. */
export function initialListState(mode: ListMode | undefined, pageSize?: number): ListState {
  const size = Number.isInteger(pageSize) && (pageSize as number) >= 1 ? (pageSize as number) : defaultPageSize;
  return {
    ...plainInitialListState,
    pageSize: size,
    filters: { ...defaultListFilters, state: mode === 'drafts' ? 'draft' : 'saved' },
  };
}

/** The state a list screen starts from; a screen without a mode lists every state. */
export function screenInitialState(mode: ListMode | undefined, pageSize?: number): ListState {
  return mode ? initialListState(mode, pageSize) : plainInitialListState;
}

export function modeState(mode: ListMode | undefined): StateFilter {
  if (mode === 'drafts') return 'draft';
  if (mode === 'archive') return 'saved';
  return '';
}

export type ListAction =
  | { type: 'filtersChanged'; patch: Partial<ListFilters> }
  | { type: 'pageChanged'; page: number }
  | { type: 'resetFilters'; state?: StateFilter }
  // kept: the last answer to the same query, shown while it is read again.
  | { type: 'queryStarted'; seq: number; key?: string; kept?: backend.PurchaseOrderListPageDTO }
  | { type: 'queryLoaded'; seq: number; page: backend.PurchaseOrderListPageDTO }
  // outOfDate: what to say over rows of the same query kept from an earlier read; without it the failure takes their place.
  | { type: 'queryFailed'; seq: number; error: string; outOfDate?: string }
  // Purchase orders the person deleted: gone from the rows shown, whatever read brought them.
  | { type: 'rowsRemoved'; ids: readonly number[] };

function atLeastOne(value: unknown): number | null {
  return typeof value === 'number' && value >= 1 ? value : null;
}

// What an answer shows, the page it was asked for aside.
function answerRows(answer: backend.PurchaseOrderListPageDTO) {
  return {
    rows: Array.isArray(answer.PurchaseOrders) ? answer.PurchaseOrders : [],
    customers: Array.isArray(answer.Customers) ? answer.Customers : [],
    customersRead: true,
    pageSize: atLeastOne(answer.PageSize) ?? defaultPageSize,
    total: Math.max(Number(answer.Total) || 0, 0),
    totalPages: Math.max(Number(answer.TotalPages) || 0, 1),
  };
}

export function purchaseOrderListReducer(state: ListState, action: ListAction): ListState {
  switch (action.type) {
    case 'filtersChanged': {
      const patch = { ...action.patch };
      if (patch.customerIds) patch.customerIds = [...patch.customerIds];
      return { ...state, filters: { ...state.filters, ...patch }, page: 1 };
    }
    case 'pageChanged': {
      const last = Math.max(state.totalPages, 1);
      const wanted = Number.isFinite(action.page) ? Math.trunc(action.page) : 1;
      const page = Math.min(Math.max(wanted, 1), last);
      return page === state.page ? state : { ...state, page };
    }
    case 'resetFilters':
      return { ...state, filters: { ...defaultListFilters, state: action.state ?? '' }, page: 1, error: null };
    case 'queryStarted': {
      const started = { ...state, seq: action.seq, queryKey: action.key ?? null, loading: true, error: null };
      if (!action.kept || action.key === undefined || action.key === state.rowsQuery) return started;
      return { ...started, ...answerRows(action.kept), outOfDate: '', rowsQuery: action.key };
    }
    case 'queryLoaded': {
      if (action.seq !== state.seq) return state;
      const answer = action.page ?? ({} as backend.PurchaseOrderListPageDTO);
      return {
        ...state,
        ...answerRows(answer),
        page: atLeastOne(answer.Page) ?? state.page,
        loading: false,
        error: null,
        outOfDate: '',
        rowsQuery: state.queryKey,
      };
    }
    case 'queryFailed': {
      if (action.seq !== state.seq) return state;
      // What this query showed stays, an empty answer included.
      const keep = action.outOfDate && state.rowsQuery !== null && state.rowsQuery === state.queryKey;
      if (keep) return { ...state, loading: false, error: null, outOfDate: action.outOfDate ?? '' };
      return { ...state, rows: [], loading: false, error: action.error, outOfDate: '', rowsQuery: null };
    }
    case 'rowsRemoved': {
      const gone = new Set(action.ids);
      const rows = state.rows.filter((r) => !gone.has(r.ID));
      if (rows.length === state.rows.length) return state;
      return { ...state, rows, total: Math.max(state.total - (state.rows.length - rows.length), 0) };
    }
    default:
      return state;
  }
}

export interface ListQueryResult {
  query: backend.PurchaseOrderListQuery | null;
  error: string | null;
}

function refuse(error: string): ListQueryResult {
  return { query: null, error };
}

/** The query for one page, or the first reason these filters cannot be asked for. */
export function buildListQuery(filters: ListFilters, page: number, pageSize: number): ListQueryResult {
  if (!Number.isInteger(page) || page < 1) return refuse('Page must be a positive whole number.');
  if (!Number.isInteger(pageSize) || pageSize < 1 || pageSize > 100) return refuse('Page size must be between 1 and 100.');
  const state: string = filters.state;
  if (state !== '' && state !== 'draft' && state !== 'saved') return refuse('State must be draft or saved.');
  const source: string = filters.sourceMissing;
  if (source !== 'any' && source !== 'only' && source !== 'exclude') {
    return refuse('Source missing must be any, only or exclude.');
  }
  const from = filters.receivedFrom.trim();
  const to = filters.receivedTo.trim();
  if (!isIsoDate(from)) return refuse('Received from must be a YYYY-MM-DD date.');
  if (!isIsoDate(to)) return refuse('Received to must be a YYYY-MM-DD date.');
  if (from !== '' && to !== '' && from > to) return refuse('Received from must be on or before received to.');
  const ids = filters.customerIds;
  if (!Array.isArray(ids) || !ids.every((id) => Number.isInteger(id) && id > 0)) {
    return refuse('Customer selection must be a list of customer ids.');
  }
  return {
    query: {
      Search: filters.search.trim(),
      State: filters.state,
      CustomerIDs: [...ids],
      ReceivedFrom: from,
      ReceivedTo: to,
      SourceMissing: filters.sourceMissing,
      Page: page,
      PageSize: pageSize,
    },
    error: null,
  };
}

export function activeFilterCount(filters: ListFilters): number {
  let count = 0;
  if (filters.search.trim() !== '') count++;
  if (filters.customerIds.length > 0) count++;
  if (filters.receivedFrom.trim() !== '') count++;
  if (filters.receivedTo.trim() !== '') count++;
  if (filters.state !== '') count++;
  if (filters.sourceMissing !== 'any') count++;
  return count;
}

/** Active filters as a tab shows them: the state its mode fixes is not the user's filter. */
export function visibleFilterCount(filters: ListFilters, mode: ListMode | undefined): number {
  const count = activeFilterCount(filters);
  return mode && filters.state !== '' ? count - 1 : count;
}

export function filterCountBadge(count: number): string {
  return count > 99 ? '99+' : String(count);
}

/** Typing waits for a quiet moment; a cleared or unchanged search queries at once. */
export function searchDelay(previous: string, search: string): number {
  return search === previous || search.trim() === '' ? 0 : searchQuietMs;
}

// ---------- Row texts ----------

export type RowSourceState = 'live' | 'never' | 'former';

export function rowSourceState(row: backend.PurchaseOrderListRowDTO): RowSourceState {
  const given = row.SourceState;
  if (given === 'live' || given === 'never' || given === 'former') return given;
  return row.SourceMissing ? 'former' : 'live';
}

export function quotationCell(row: backend.PurchaseOrderListRowDTO): { text: string; caption: string } {
  switch (rowSourceState(row)) {
    case 'never':
      return { text: '—', caption: 'No quotation linked' };
    case 'former':
      return { text: row.QuoteNumber, caption: `Former quotation · revision ${row.SourceRevision}` };
    default:
      return { text: row.QuoteNumber, caption: `Revision ${row.SourceRevision}` };
  }
}

const blank = (text: string | null | undefined) => (text ?? '').trim() === '';

export function customerCell(row: backend.PurchaseOrderListRowDTO): string {
  if (!blank(row.CustomerName)) return row.CustomerName;
  return rowSourceState(row) === 'never' ? '—' : '';
}

/** The customer PO number, or "Not entered" (shown dimmed) when it is blank. */
export function poNumberLabel(row: backend.PurchaseOrderListRowDTO): string {
  return blank(row.PONumber) ? 'Not entered' : row.PONumber;
}

/** How a row is named to assistive technology and in the deletion dialog. */
export function rowLabel(row: backend.PurchaseOrderListRowDTO): string {
  return blank(row.PONumber) ? `#${row.ID}` : row.PONumber;
}

export function deletionTarget(row: backend.PurchaseOrderListRowDTO): { id: number; label: string } {
  return { id: row.ID, label: `purchase order ${rowLabel(row)}` };
}

export function canOpenRow(row: backend.PurchaseOrderListRowDTO): boolean {
  return row.State === 'draft' || row.State === 'saved';
}

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** 2026-03-07 reads 7 Mar 2026; anything that is not such a date stays as it is. */
export function formatListDate(text: string): string {
  if (typeof text !== 'string' || text === '' || !isIsoDate(text)) return text;
  const [year, month, day] = text.split('-').map(Number);
  return `${day} ${months[month - 1]} ${year}`;
}

export function pagerText(total: number, page: number, totalPages: number): string {
  return `${countText(total)} purchase ${total === 1 ? 'order' : 'orders'} · page ${countText(page)} of ${countText(totalPages)}`;
}

export function listHeading(mode: ListMode | undefined): { title: string; description: string } {
  if (mode === 'drafts') {
    return {
      title: 'Draft purchase orders',
      description: 'Purchase orders that are still being entered. Open one to continue entry.',
    };
  }
  if (mode === 'archive') {
    return {
      title: 'Purchase order archive',
      description:
        'Saved purchase orders, read-only in this release. Find one by its customer PO number, quotation number, or customer.',
    };
  }
  return {
    title: 'Purchase orders',
    description:
      'Find a purchase order by its customer PO number, quotation number, or customer. Open a draft to continue entry, or a saved record to read it. Saved records are read-only in this release.',
  };
}

export function emptyListTexts(mode: ListMode | undefined, filtersActive: boolean): { title: string; hint: string } {
  if (filtersActive) return { title: 'No purchase order matches these filters', hint: 'Clear the filters to see the whole archive.' };
  if (mode === 'archive') {
    return { title: 'No saved purchase orders yet', hint: 'Saved records appear here after a draft is finalized.' };
  }
  return {
    title: mode === 'drafts' ? 'No draft purchase orders' : 'No purchase orders yet',
    hint: 'Start one from an issued quotation revision.',
  };
}

// ---------- Active filter chips (narrow screens) ----------

export interface FilterChip {
  key: string;
  label: string;
  /** The change that removes this filter. */
  clear: Partial<ListFilters>;
}

export function activeFilterChips(filters: ListFilters, customers: readonly ListCustomer[]): FilterChip[] {
  const chips: FilterChip[] = [];
  const search = filters.search.trim();
  if (search !== '') chips.push({ key: 'search', label: search, clear: { search: '' } });
  const from = filters.receivedFrom.trim();
  const to = filters.receivedTo.trim();
  if (from !== '' || to !== '') {
    const label =
      from !== '' && to !== ''
        ? `Received ${formatListDate(from)}–${formatListDate(to)}`
        : from !== ''
          ? `Received from ${formatListDate(from)}`
          : `Received to ${formatListDate(to)}`;
    chips.push({ key: 'received', label, clear: { receivedFrom: '', receivedTo: '' } });
  }
  if (filters.sourceMissing === 'only' || filters.sourceMissing === 'exclude') {
    const label = filters.sourceMissing === 'only' ? 'Source missing only' : 'Source present only';
    chips.push({ key: 'source', label, clear: { sourceMissing: 'any' } });
  }
  for (const id of filters.customerIds) {
    const known = customers.find((c) => c.ID === id);
    chips.push({
      key: `customer-${id}`,
      label: `Customer: ${known ? known.Name : `#${id}`}`,
      clear: { customerIds: filters.customerIds.filter((other) => other !== id) },
    });
  }
  return chips;
}

export function toggleCustomer(ids: readonly number[], id: number): number[] {
  return ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id];
}
