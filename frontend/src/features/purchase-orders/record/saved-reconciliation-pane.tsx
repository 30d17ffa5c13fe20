// The retained reconciliation of a saved purchase order, read-only: the current session
// with its items, earlier generations to step back to, and the bar that opens it as a
// sheet on narrow screens.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import { ListPOReconciliationSessions } from '../../../bindings/quotation';
import { Badge, Button, cx, Tabs } from '../../../components';
import { errorText } from '../../../lib/error-text';
import type { CurrencyRow } from '../../../lib/money';
import { orderReconciliationItems, resolutionLabel, type ReconciliationItem, type ReconciliationSession } from '../reconciliation-session';
import {
  actorText,
  formatReconciliationTime,
  historyEntryFirstLine,
  historyEntrySecondLine,
  normalizeSavedSessions,
  reconciliationValueText,
  resolvedCount,
  savedFilter,
  savedHistoryView,
  savedSourceLabel,
  taxBasisText,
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
  const [records, setRecords] = useState<SavedSessionRecords | null>(() => (hasInitial ? normalizeSavedSessions(initial) : null));
  const [error, setError] = useState<string | null>(hasInitial ? initialError : null);
  const [loading, setLoading] = useState(!hasInitial);
  const [selectedGeneration, setSelectedGeneration] = useState<number | null>(initialSelection);
  const [filter, setFilterState] = useState<SavedFilter>('all');
  const [announcement, setAnnouncement] = useState('');
  const [focusToken, setFocusToken] = useState(0);
  const [attempt, setAttempt] = useState(0);
  const focusAfterList = useRef(false);
  const run = useRef(0);

  useEffect(() => {
    if (hasInitial) return;
    const mine = ++run.current;
    setLoading(true);
    setError(null);
    transport.list(String(orderId)).then(
      (answer) => {
        if (mine !== run.current) return;
        setRecords(normalizeSavedSessions(answer));
        setLoading(false);
        if (focusAfterList.current) {
          focusAfterList.current = false;
          setFocusToken((n) => n + 1);
        }
      },
      (failure) => {
        if (mine !== run.current) return;
        setError(errorText(failure, listFallback));
        setLoading(false);
      },
    );
  }, [hasInitial, orderId, orderVersion, attempt, transport]);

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
      if (!hasInitial) setAttempt((n) => n + 1);
    },
    reload: () => {
      if (hasInitial) return;
      focusAfterList.current = true;
      setAttempt((n) => n + 1);
    },
    announce: setAnnouncement,
  };
}

// ---------- Item list ----------

type ActorNameFor = (id: number) => string | null | undefined;

function ResolutionLine({ item, actorNameFor }: { item: ReconciliationItem; actorNameFor: ActorNameFor }) {
  const actor = actorText(item.ActorID, actorNameFor);
  const time = formatReconciliationTime(item.UpdatedAt);
  if (!item.Resolution) return time ? <p className="text-caption text-ink-500">{time}</p> : null;
  const parts = actor ? `${resolutionLabel(item.Resolution)} by ${actor}${time ? ` · ${time}` : ''}` : time;
  return parts ? <p className="text-caption text-ink-500">{parts}</p> : null;
}

function ValueRows({ item, currency }: { item: ReconciliationItem; currency?: CurrencyRow | null }) {
  return (
    <dl className="mt-2 grid gap-1 text-small">
      <div className="flex gap-2">
        <dt className="w-24 shrink-0 text-ink-500">PO</dt>
        <dd className="min-w-0 break-words text-ink-900">{reconciliationValueText(item.POValue, item.Field, currency)}</dd>
      </div>
      <div className="flex gap-2">
        <dt className="w-24 shrink-0 text-ink-500">Quotation</dt>
        <dd className="min-w-0 break-words text-ink-900">{reconciliationValueText(item.SourceValue, item.Field, currency)}</dd>
      </div>
    </dl>
  );
}

function ItemShell({ title, chip, children }: { title: ReactNode; chip: ReactNode; children?: ReactNode }) {
  return (
    <li className="rounded-lg border border-rule bg-white px-3 py-2.5">
      <div className="flex items-start justify-between gap-2">
        <p className="min-w-0 break-words text-small font-medium text-ink-900">{title}</p>
        {chip}
      </div>
      {children}
    </li>
  );
}

function ResolvedDifference({ item, currency, actorNameFor }: { item: ReconciliationItem; currency?: CurrencyRow | null; actorNameFor: ActorNameFor }) {
  const [open, setOpen] = useState(false);
  const label = resolutionLabel(item.Resolution);
  return (
    <li className="rounded-lg border border-rule bg-white px-3 py-2.5">
      <button
        type="button"
        aria-expanded={open}
        aria-label={`${item.Label}, ${label}. ${open ? 'Collapse' : 'Show values'}`}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center justify-between gap-2 text-left focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
      >
        <span className="min-w-0 break-words text-small font-medium text-ink-900">{item.Label}</span>
        <Badge tone="success">{label}</Badge>
      </button>
      <ResolutionLine item={item} actorNameFor={actorNameFor} />
      {open && <ValueRows item={item} currency={currency} />}
    </li>
  );
}

function ItemCard({ item, session, currency, actorNameFor }: { item: ReconciliationItem; session: ReconciliationSession; currency?: CurrencyRow | null; actorNameFor: ActorNameFor }) {
  const resolved = item.Status === 'resolved';
  const reference = item.SourceLineRef ?? '';
  switch (item.Kind) {
    case 'missing_line':
      return (
        <ItemShell
          title={item.Label}
          chip={<Badge tone={resolved ? 'success' : 'accent'}>{resolved ? (item.Resolution === 'match_corrected' ? 'Match corrected' : 'Acknowledged missing') : 'Missing line'}</Badge>}
        >
          <p className="mt-1 text-small text-ink-600">This quotation line is not on the purchase order.</p>
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
    case 'extra_line': {
      if (typeof item.POValue === 'string' && item.POValue !== '') {
        const acknowledged = item.History.some((event) => event.Resolution === 'acknowledged_extra');
        return (
          <ItemShell title={`Unknown reference · ${item.POValue}`} chip={<Badge tone="danger">Unknown reference</Badge>}>
            <p className="mt-1 text-small text-ink-600">
              No Quotation line {item.POValue} exists.{acknowledged ? ' Acknowledged: link a valid Quotation line to finalize.' : ''}
            </p>
          </ItemShell>
        );
      }
      return (
        <ItemShell
          title={item.Label}
          chip={<Badge tone={resolved ? 'success' : 'accent'}>{resolved ? (item.Resolution === 'match_corrected' ? 'Match corrected' : 'Acknowledged extra') : 'Extra line'}</Badge>}
        >
          <p className="mt-1 text-small text-ink-600">An extra line with no quotation match.</p>
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
    }
    case 'duplicate_match':
      return (
        <ItemShell title={`Duplicate match · Quotation ${reference}`} chip={<Badge tone="danger">Blocking</Badge>}>
          <p className="mt-1 text-small text-ink-600">Two lines claim this quotation line. Correct one match before Final Save.</p>
        </ItemShell>
      );
    case 'tax_basis': {
      const quotation = taxBasisText(item.SourceValue);
      const po = reconciliationValueText(item.POValue, item.Field);
      return (
        <ItemShell title={`Tax basis · linked at revision ${session.SourceRevision}`} chip={<Badge tone="success">{resolutionLabel(item.Resolution) || 'Unresolved'}</Badge>}>
          <p className="mt-1 text-small text-ink-900">
            {po} <span aria-hidden="true">🔒</span>
            <span className="sr-only">Protected: changing the basis later is a correction or source repair.</span>
          </p>
          {quotation !== '' && quotation !== po && <p className="text-small text-ink-600">Quotation: {quotation}</p>}
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
    }
    default:
      if (resolved && item.Kind === 'difference') return <ResolvedDifference item={item} currency={currency} actorNameFor={actorNameFor} />;
      return (
        <ItemShell title={item.Label} chip={<Badge tone={resolved ? 'success' : 'accent'}>{resolutionLabel(item.Resolution) || 'Unresolved'}</Badge>}>
          <ValueRows item={item} currency={currency} />
          <ResolutionLine item={item} actorNameFor={actorNameFor} />
        </ItemShell>
      );
  }
}

export interface ReconciliationItemListProps {
  session: ReconciliationSession;
  order: backend.PurchaseOrderDTO;
  filter: SavedFilter;
  onFilter: (filter: string) => void;
  currency?: CurrencyRow | null;
  actorNameFor: ActorNameFor;
  idPrefix: string;
}

export function ReconciliationItemList({ session, order, filter, onFilter, currency, actorNameFor, idPrefix }: ReconciliationItemListProps) {
  const resolved = resolvedCount(session);
  const shown = orderReconciliationItems(session.Items, filter);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <h4 className="text-small font-semibold text-ink-900">Reconciliation</h4>
        <span aria-label={`${resolved} ${resolved === 1 ? 'item' : 'items'} resolved`}>
          <Badge tone="success">{resolved} resolved</Badge>
        </span>
      </div>
      <p className="text-small text-ink-700">Compared with {savedSourceLabel(session, order)}</p>
      <p className="text-caption text-ink-500">Recorded when this purchase order was finalized.</p>
      {session.Items.length === 0 ? (
        <p className="text-small text-ink-600">No differences were recorded for this session.</p>
      ) : (
        <>
          <Tabs
            label="Reconciliation filters"
            idPrefix={`${idPrefix}-filter`}
            active={filter}
            onSelect={onFilter}
            items={[
              { id: 'all', label: `All ${session.Items.length}` },
              { id: 'resolved', label: `Resolved ${resolved}` },
            ]}
          />
          {shown.length === 0 ? (
            <div className="rounded-lg border border-dashed border-rule px-3 py-3 text-small">
              <p className="font-medium text-ink-900">No resolved items yet</p>
              <p className="text-ink-600">Kept and accepted values will appear here.</p>
              <Button size="xs" variant="ghost" onClick={() => onFilter('all')}>
                Show all
              </Button>
            </div>
          ) : (
            <ul className="flex flex-col gap-2" id={`${idPrefix}-filter-panel-${filter}`} role="tabpanel" aria-labelledby={`${idPrefix}-filter-tab-${filter}`}>
              {shown.map((item) => (
                <ItemCard key={item.Key} item={item} session={session} currency={currency} actorNameFor={actorNameFor} />
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}

// ---------- The pane ----------

export interface SavedReconciliationPaneProps {
  idPrefix: string;
  state: SavedReconciliationHistory;
  order: backend.PurchaseOrderDTO;
  history: readonly backend.PurchaseOrderCorrectionDTO[];
  currency?: CurrencyRow | null;
  actorNameFor: ActorNameFor;
  headerActions?: ReactNode;
  onReload?: () => void;
  fillHeight?: boolean;
  takesFocus?: boolean;
}

export function SavedReconciliationPane({
  idPrefix,
  state,
  order,
  history,
  currency,
  actorNameFor,
  headerActions,
  onReload,
  fillHeight = false,
  takesFocus = true,
}: SavedReconciliationPaneProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  const headingId = `${idPrefix}-pane-heading`;
  useEffect(() => {
    if (state.focusToken !== 0 && takesFocus) heading.current?.focus();
  }, [state.focusToken, takesFocus]);

  const record = state.selected;
  return (
    <section aria-label="Saved reconciliation" className={cx('flex flex-col gap-3', fillHeight && 'min-h-full')}>
      <div className="flex items-center gap-2">
        <h3 id={headingId} ref={heading} tabIndex={-1} className="text-body font-semibold text-ink-950 outline-none">
          Reconciliation
        </h3>
        <Badge>Read-only</Badge>
        <div className="ml-auto flex items-center gap-2">{headerActions}</div>
      </div>

      {state.status === 'stale' && (
        <div role="alert" className="flex flex-col gap-2 rounded-lg border border-danger-200 bg-danger-50 px-3 py-2.5 text-small text-danger-700">
          <p>This purchase order changed while its reconciliation was loading.</p>
          <Button
            size="xs"
            onClick={() => {
              onReload?.();
              state.reload();
            }}
          >
            Reload
          </Button>
        </div>
      )}
      {state.status === 'none' && <p className="text-small text-ink-600">No reconciliation session was recorded for this purchase order.</p>}
      {state.status === 'loading' && (
        <div className="flex flex-col gap-2">
          <div aria-hidden="true" className="h-3.5 w-full rounded-md bg-paper-muted animate-pulse" />
          <div aria-hidden="true" className="h-3.5 w-full rounded-md bg-paper-muted animate-pulse" />
          <div aria-hidden="true" className="h-3.5 w-full rounded-md bg-paper-muted animate-pulse" />
          <span className="sr-only" role="status">
            Loading the saved reconciliation…
          </span>
        </div>
      )}
      {state.status === 'error' && (
        <div role="alert" className="flex flex-col gap-2 rounded-lg border border-danger-200 bg-danger-50 px-3 py-2.5 text-small text-danger-700">
          <p>The saved reconciliation history could not be loaded.</p>
          <Button size="xs" onClick={state.retry}>
            Try again
          </Button>
        </div>
      )}
      {state.status === 'ready' && record !== null && (
        <>
          <p className="text-caption text-ink-500">
            {state.isCurrent ? 'Saved session' : 'Previous saved session'} · revision {record.Session.SourceRevision} · generation {record.Generation}
          </p>
          {!record.SourceAvailable && (
            <p className="rounded-lg border border-danger-200 bg-danger-50 px-3 py-2 text-small text-danger-700">
              Source deleted · Quotation {record.Session.SourceQuotationID} · revision {record.Session.SourceRevision}
            </p>
          )}
          {!state.isCurrent && (
            <Button size="xs" onClick={state.backToCurrent}>
              Back to current session
            </Button>
          )}
          <ReconciliationItemList
            session={record.Session}
            order={order}
            filter={state.filter}
            onFilter={state.setFilter}
            currency={currency}
            actorNameFor={actorNameFor}
            idPrefix={idPrefix}
          />
          {state.previous.length > 0 && (
            <details className="rounded-lg border border-rule bg-paper-subtle px-3 py-2">
              <summary className="cursor-pointer text-small font-medium text-ink-700">Session history ({state.previous.length})</summary>
              <ul className="mt-2 flex flex-col gap-1.5">
                {state.previous.map((entry) => {
                  const pressed = state.selectedGeneration === entry.Generation;
                  return (
                    <li key={`${entry.Generation}-${entry.Session.ID}`}>
                      <button
                        type="button"
                        aria-pressed={pressed}
                        aria-current={pressed ? 'true' : undefined}
                        onClick={() => state.select(entry)}
                        className={cx(
                          'w-full rounded-md border px-2.5 py-1.5 text-left text-small focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50',
                          pressed ? 'border-accent-200 bg-accent-50' : 'border-rule bg-white hover:bg-paper-muted',
                        )}
                      >
                        <span className="block text-ink-900">{historyEntryFirstLine(entry)}</span>
                        <span className="block text-caption text-ink-500">{historyEntrySecondLine(entry, history)}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </details>
          )}
        </>
      )}
    </section>
  );
}

// ---------- The narrow-screen bar ----------

export interface ReconciliationToggleProps {
  status: SavedHistoryStatus;
  resolvedCount: number;
  open: boolean;
  onOpen: () => void;
}

export function ReconciliationToggle({ status, resolvedCount: resolved, open, onOpen }: ReconciliationToggleProps) {
  let text: ReactNode;
  let name: string;
  if (status === 'loading') {
    text = 'Reconciliation · loading';
    name = 'Reconciliation, loading. Open panel.';
  } else if (status === 'error' || status === 'stale') {
    text = 'Reconciliation · unavailable';
    name = 'Reconciliation, failed to load. Open panel.';
  } else {
    text = (
      <>
        Reconciliation <Badge>Read-only</Badge>
        {status === 'ready' && <span className="ml-auto text-caption text-ink-500">{resolved} resolved</span>}
      </>
    );
    name = 'Reconciliation, read-only. Open panel.';
  }
  return (
    <button
      type="button"
      aria-label={name}
      aria-expanded={open}
      onClick={onOpen}
      className="sticky top-0 z-30 flex w-full items-center gap-2 border-b border-rule bg-paper/95 px-4 py-2.5 text-left text-small font-medium text-ink-900 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
    >
      {text}
    </button>
  );
}
