// The saved reconciliation history of one purchase order: read again whenever the order
// changes, with the generation shown, the filter, and what is announced to assistive technology.
import { useCallback, useMemo, useRef, useState } from 'react';
import type { backend } from '../../../bindings/models';
import { ListPOReconciliationSessions } from '../../../bindings/quotation';
import { useKeyedRead } from '../../../components';
import { errorText } from '../../../lib/error-text';
import {
  normalizeSavedSessions,
  savedFilter,
  savedHistoryView,
  type SavedFilter,
  type SavedSessionRecord,
  type SavedSessionRecords,
} from './saved-reconciliation';

export interface SavedReconciliationTransport {
  list(id: string): Promise<backend.POReconciliationSessions>;
}

export const savedReconciliationTransport: SavedReconciliationTransport = { list: (id) => ListPOReconciliationSessions(id) };

export type SavedHistoryStatus = 'loading' | 'error' | 'none' | 'stale' | 'ready';

export interface SavedHistoryArgs {
  orderId: number;
  orderVersion: number;
  initial?: backend.POReconciliationSessions | SavedSessionRecords | null;
  initialError?: string | null;
  initialSelection?: number | null;
  transport?: SavedReconciliationTransport;
}

export interface SavedReconciliationHistory {
  status: SavedHistoryStatus;
  error: string | null;
  view: ReturnType<typeof savedHistoryView> | null;
  selected: SavedSessionRecord | null;
  isCurrent: boolean;
  previous: SavedSessionRecord[];
  selectedGeneration: number | null;
  filter: SavedFilter;
  counts: { all: number; resolved: number; unresolved: number };
  announcement: string;
  focusToken: number;
  setFilter(filter: string): void;
  select(record: SavedSessionRecord): void;
  backToCurrent(): void;
  retry(): void;
  reload(): void;
  announce(text: string): void;
}

const listFallback = 'The saved reconciliation history could not be loaded.';

export function useSavedReconciliationHistory({
  orderId,
  orderVersion,
  initial,
  initialError = null,
  initialSelection = null,
  transport = savedReconciliationTransport,
}: SavedHistoryArgs): SavedReconciliationHistory {
  const hasInitial = initial !== undefined && initial !== null;
  // Records handed in are shown as they came and never read again.
  const [given] = useState(() => (hasInitial ? { records: normalizeSavedSessions(initial), error: initialError } : null));
  const [selectedGeneration, setSelectedGeneration] = useState<number | null>(initialSelection);
  const [filter, setFilterState] = useState<SavedFilter>('all');
  const [announcement, setAnnouncement] = useState('');
  const [focusToken, setFocusToken] = useState(0);
  const focusAfterList = useRef(false);

  const read = useKeyedRead(
    hasInitial ? null : () => transport.list(String(orderId)).then(normalizeSavedSessions),
    [orderId, orderVersion, transport],
    (failure) => errorText(failure, listFallback),
    {
      onAnswer: () => {
        if (!focusAfterList.current) return;
        focusAfterList.current = false;
        setFocusToken((n) => n + 1);
      },
    },
  );
  const records = given ? given.records : read.value;
  const error = given ? given.error : read.error;
  const loading = !given && read.loading;

  const view = useMemo(() => (records === null ? null : savedHistoryView(records, orderVersion)), [records, orderVersion]);
  let status: SavedHistoryStatus;
  if (loading) status = 'loading';
  else if (error !== null) status = 'error';
  else status = view?.status ?? 'none';

  const ready = view !== null && view.status === 'ready' ? view : null;
  const chosen = ready && selectedGeneration !== null ? (ready.previous.find((r) => r.Generation === selectedGeneration) ?? null) : null;
  const selected = chosen ?? ready?.current ?? null;
  const shownItems = selected?.Session.Items ?? [];
  const resolved = shownItems.filter((item) => item.Status === 'resolved').length;

  const select = useCallback((record: SavedSessionRecord) => {
    setSelectedGeneration(record.Generation);
    setFilterState('all');
    setAnnouncement(`Showing saved session, revision ${record.Session.SourceRevision}, generation ${record.Generation}.`);
    setFocusToken((n) => n + 1);
  }, []);
  const backToCurrent = useCallback(() => {
    setSelectedGeneration(null);
    setFilterState('all');
    setAnnouncement('Showing the current saved session.');
    setFocusToken((n) => n + 1);
  }, []);

  return {
    status,
    error,
    view,
    selected,
    isCurrent: selected !== null && selected === ready?.current,
    previous: ready?.previous ?? [],
    selectedGeneration: chosen ? selectedGeneration : null,
    filter,
    counts: { all: shownItems.length, resolved, unresolved: shownItems.length - resolved },
    announcement,
    focusToken,
    setFilter: (next: string) => setFilterState(savedFilter(next)),
    select,
    backToCurrent,
    retry: () => {
      if (!hasInitial) read.retry();
    },
    reload: () => {
      if (hasInitial) return;
      focusAfterList.current = true;
      read.retry();
    },
    announce: setAnnouncement,
  };
}

// ---------- Item list ----------
