// The three steps of choosing the quotation revision a purchase order follows, as
// plain state: quotation, then revision, then confirmation. The service has the last
// word on whether a source may be used; the picker only keeps choices consistent.
import type { backend } from '../../../bindings/models';
import { companyDateOf } from '../../../lib/company-date';

export interface SourceActivePO {
  id: number;
  state: 'draft' | 'saved';
}

export interface SourceRow {
  id: number;
  quoteNumber: string;
  subject: string;
  customerName: string;
  latestRevision: number;
  issuedRevisionCount: number;
  activePO: SourceActivePO | null;
}

export interface SourcePage {
  quotations: SourceRow[];
  page: number;
  pageSize: number;
  total: number;
  totalPages: number;
}

export interface RevisionEntry {
  revision: number;
  issuedAt: string;
}

export interface SourceTarget {
  quotationId: number;
  revisionNumber: number;
}

export interface ValidationAnswer {
  valid: boolean;
  reason: string;
}

export interface SourcePageQuery {
  page: number;
  search: string;
  hideUsed: boolean;
  excludePOID?: number;
}

export type PickerStep = 1 | 2 | 3;

export interface SourcePickerState {
  step: PickerStep;
  search: string;
  page: number;
  hideUsed: boolean;
  rows: SourceRow[];
  pageSize: number;
  total: number;
  totalPages: number;
  rowsLoading: boolean;
  rowsError: string | null;
  selected: SourceRow | null;
  revisions: RevisionEntry[];
  revisionsLoading: boolean;
  revisionsError: string | null;
  selectedRevision: number | null;
  confirming: boolean;
  confirmError: string | null;
}

export const sourcePickerInitialState: SourcePickerState = {
  step: 1,
  search: '',
  page: 1,
  hideUsed: false,
  rows: [],
  pageSize: 15,
  total: 0,
  totalPages: 1,
  rowsLoading: false,
  rowsError: null,
  selected: null,
  revisions: [],
  revisionsLoading: false,
  revisionsError: null,
  selectedRevision: null,
  confirming: false,
  confirmError: null,
};

export type SourcePickerAction =
  | { type: 'reset' }
  | { type: 'rowsLoading' }
  | { type: 'rowsLoaded'; page: SourcePage }
  | { type: 'rowsFailed'; error: string }
  | { type: 'searchChanged'; search: string }
  | { type: 'pageChanged'; page: number }
  | { type: 'hideUsedChanged'; hideUsed: boolean }
  | { type: 'quotationSelected'; quotation: SourceRow }
  | { type: 'revisionsLoading' }
  | { type: 'revisionsLoaded'; quotationId: number; revisions: RevisionEntry[] }
  | { type: 'revisionsFailed'; quotationId: number; error: string }
  | { type: 'revisionSelected'; revision: number }
  | { type: 'continue' }
  | { type: 'back' }
  | { type: 'confirmStarted' }
  | { type: 'confirmFailed'; error: string };

export const requestFailedText = 'The request failed. Try again.';

export function canContinue(s: SourcePickerState): boolean {
  return s.step === 2 && s.selected !== null && s.selectedRevision !== null && !s.revisionsLoading;
}

export function canConfirm(s: SourcePickerState): boolean {
  return s.step === 3 && s.selected !== null && s.selectedRevision !== null && !s.confirming;
}

export function sourceTarget(s: SourcePickerState): SourceTarget | null {
  if (s.step < 2 || s.selected === null || s.selectedRevision === null) return null;
  return { quotationId: s.selected.id, revisionNumber: s.selectedRevision };
}

/** The service is asked to leave used quotations out too; the page does not rely on it. */
export function visibleRows(s: SourcePickerState): SourceRow[] {
  return s.hideUsed ? s.rows.filter((r) => r.activePO === null) : s.rows;
}

export function openDraftOf(row: SourceRow): SourceActivePO | null {
  return row.activePO?.state === 'draft' ? row.activePO : null;
}

const clearedRevisions: Pick<
  SourcePickerState,
  'revisions' | 'revisionsLoading' | 'revisionsError' | 'selectedRevision' | 'confirmError'
> = {
  revisions: [],
  revisionsLoading: false,
  revisionsError: null,
  selectedRevision: null,
  confirmError: null,
};

export function sourcePickerReducer(state: SourcePickerState, action: SourcePickerAction): SourcePickerState {
  switch (action.type) {
    case 'reset':
      return sourcePickerInitialState;
    case 'rowsLoading':
      return { ...state, rowsLoading: true, rowsError: null };
    case 'rowsLoaded':
      return {
        ...state,
        rows: action.page.quotations,
        page: action.page.page,
        pageSize: action.page.pageSize,
        total: action.page.total,
        totalPages: action.page.totalPages,
        rowsLoading: false,
        rowsError: null,
      };
    case 'rowsFailed':
      return { ...state, rows: [], rowsLoading: false, rowsError: action.error };
    case 'searchChanged':
      return { ...state, search: action.search, page: 1 };
    case 'pageChanged':
      return action.page < 1 ? state : { ...state, page: action.page };
    case 'hideUsedChanged':
      return { ...state, hideUsed: action.hideUsed, page: 1 };
    case 'quotationSelected':
      if (state.step !== 1 || action.quotation.activePO !== null) return state;
      return { ...state, ...clearedRevisions, step: 2, selected: action.quotation, revisionsLoading: true };
    case 'revisionsLoading':
      return { ...state, revisionsLoading: true, revisionsError: null };
    case 'revisionsLoaded': {
      if (state.selected?.id !== action.quotationId) return state;
      const offered = action.revisions;
      let chosen: number | null = null;
      if (state.selectedRevision !== null && offered.some((r) => r.revision === state.selectedRevision)) chosen = state.selectedRevision;
      else if (offered.length === 1) chosen = offered[0].revision;
      return { ...state, revisions: offered, revisionsLoading: false, revisionsError: null, selectedRevision: chosen };
    }
    case 'revisionsFailed':
      if (state.selected?.id !== action.quotationId) return state;
      return { ...state, revisions: [], revisionsLoading: false, revisionsError: action.error, selectedRevision: null };
    case 'revisionSelected':
      return state.step === 2 ? { ...state, selectedRevision: action.revision } : state;
    case 'continue':
      return canContinue(state) ? { ...state, step: 3, confirmError: null } : state;
    case 'back':
      if (state.step === 3) return { ...state, step: 2, confirmError: null };
      if (state.step === 2) return { ...state, ...clearedRevisions, step: 1, selected: null };
      return state;
    case 'confirmStarted':
      return canConfirm(state) ? { ...state, confirming: true, confirmError: null } : state;
    case 'confirmFailed':
      return { ...state, confirming: false, confirmError: action.error };
    default:
      return state;
  }
}

/** Why the service turned the chosen source down, in the user's words. */
export function validationFailureText(reason: string): string {
  if (reason === 'quotation_not_found') return 'This quotation no longer exists. Go back and choose another source.';
  if (reason === 'revision_not_found') return 'That revision is no longer available. Go back and choose another revision.';
  return 'This source can no longer be used. Go back and choose another.';
}

/** Typing waits for a pause; a cleared or unchanged search, paging and filters load at once. */
export function searchDelayMs(search: string, previousSearch: string | null): number {
  return search === previousSearch || search.trim() === '' ? 0 : 250;
}

export type PickerMode = 'entry' | 'repair';

export function pickerTitle(step: PickerStep, mode: PickerMode): string {
  if (step === 2) return 'Select a revision';
  if (step === 3) return 'Confirm the source';
  return mode === 'repair' ? 'Select the new quotation' : 'Select a quotation';
}

export function pickerDialogName(mode: PickerMode, tutorial: boolean): string {
  if (mode === 'repair') return 'Select a new quotation for the saved purchase order';
  if (tutorial) return 'Select the practice quotation for the Features Tutorial';
  return 'Select a quotation for the purchase order';
}

export function emptyListText(search: string): string {
  return search.trim() === '' ? 'No issued quotations yet.' : 'No issued quotation matches that search.';
}

export function issuedRevisionsText(count: number): string {
  return count === 1 ? '1 issued revision' : `${count} issued revisions`;
}

export function revisionsIntroText(count: number): string {
  return count === 1
    ? 'Only issued revision — selected automatically.'
    : `This quotation has ${count} issued revisions. Choose the one the purchase order follows.`;
}

/** The day the revision was issued on, as its PDF prints it: the company's date, not the desktop's or UTC's. */
export function issuedOnText(issuedAt: string): string {
  return 'Issued ' + companyDateOf(issuedAt);
}

// Records of the bound source operations in the shapes the picker works with.

export function sourceRowFrom(q: backend.POSourceQuotationDTO): SourceRow {
  return {
    id: q.ID,
    quoteNumber: q.QuoteNumber ?? '',
    subject: q.Subject ?? '',
    customerName: q.CustomerName ?? '',
    latestRevision: q.LatestRevision ?? 0,
    issuedRevisionCount: q.IssuedRevisionCount ?? 0,
    activePO: q.ActivePO ? { id: q.ActivePO.ID, state: q.ActivePO.State === 'saved' ? 'saved' : 'draft' } : null,
  };
}

export function sourcePageFrom(p: backend.POSourcePageDTO): SourcePage {
  return {
    quotations: (p.Quotations ?? []).map(sourceRowFrom),
    page: p.Page,
    pageSize: p.PageSize,
    total: p.Total,
    totalPages: p.TotalPages,
  };
}

export function revisionEntriesFrom(r: backend.POSourceRevisionsDTO): RevisionEntry[] {
  return (r.Revisions ?? []).map((x) => ({ revision: x.Revision, issuedAt: x.IssuedAt ?? '' }));
}

export function sourceQueryFrom(q: SourcePageQuery): backend.POSourceQuery {
  return { Search: q.search, Page: q.page, HideUsed: q.hideUsed, ExcludePOID: q.excludePOID ?? 0 };
}
