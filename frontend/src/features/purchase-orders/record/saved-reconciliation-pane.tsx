// The retained reconciliation of a saved purchase order, read-only: the current session
// with its items, earlier generations to step back to, and the bar that opens it as a
// sheet on narrow screens.
import { useEffect, useRef, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import { Badge, Button, cx } from '../../../components';
import { failureText } from '../../../lib/error-text';
import type { CurrencyRow } from '../../../lib/money';
import { historyEntryFirstLine, historyEntrySecondLine } from './saved-reconciliation';
import { ReconciliationItemList, type ActorNameFor } from './reconciliation-items';
import type { SavedHistoryStatus, SavedReconciliationHistory } from './use-saved-reconciliation-history';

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
          <p>{failureText('The saved reconciliation history could not be loaded.')}</p>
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
