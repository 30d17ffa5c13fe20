import { memo, useEffect, useMemo, useRef, useState } from 'react';
import type { backend } from '../../bindings/models';
import { DeleteDraft, ListDrafts } from '../../bindings/quotation';
import {
  Button,
  Card,
  cx,
  EmptyList,
  FromBeforeNotice,
  LoadFailed,
  LoadingRows,
  OutOfDateNotice,
  sharedListRead,
  useEmptiedListFocus,
  useSharedList,
  useToast,
  WindowedTable,
  type ListFailureTexts,
  type RowState,
} from '../../components';
import { draftBefore, draftCustomer, draftSubtitle } from './drafts-model';
import { relativeTime } from '../../lib/relative-time';
import { noteOwnChange } from '../../lib/own-changes';
import { PageHeader, tableCellClass, tableHeadClass } from './screen-parts';

export interface DraftsPageProps {
  onOpenDraft: (id: number) => void;
  onNewQuotation: () => void;
}

const failureTexts: ListFailureTexts = {
  loadFailed: "We couldn't load your drafts. Check the connection and try again.",
  loadFailedCause: 'unreachable',
  couldNotLoad: "We couldn't load your drafts.",
  outOfDate: "These drafts may be out of date: we couldn't read them again.",
};
/** An unanswered delete question withdraws itself after this long. */
export const confirmWindowMs = 6000;

type Draft = backend.DraftSummaryDTO;

// The drafts list, read once however often the person comes back while it comes; it keeps the
// drafts it last brought, so coming back shows them at once while the list is read again. A draft
// the person saves is written into them at once, where the list's order (last saved first) puts it.
const draftList = sharedListRead<Draft, number>(ListDrafts, (r) => r.ID, 'drafts', undefined, draftBefore);

/** Said over drafts read before a change of the person's own that they do not show. */
export const draftsFromBeforeText = 'These drafts were read before your last change and do not show it yet. Reading them again…';

// A row's height before the first one is measured: the name and the subject under it.
const estimatedRowHeight = 66;

/** The user's own unsaved quotations, to reopen in the editor or delete. */
export function DraftsPage({ onOpenDraft, onNewQuotation }: DraftsPageProps) {
  const { pushToast } = useToast();
  // Drafts already on screen stay there, where they were scrolled, while the list is read again.
  const { list, loading, load, fromBefore } = useSharedList(draftList, failureTexts);
  const [confirming, setConfirming] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => stopTimer, []);

  const ask = (id: number) => {
    stopTimer();
    setConfirming(id);
    timer.current = setTimeout(() => {
      timer.current = null;
      setConfirming(null);
    }, confirmWindowMs);
  };

  const cancel = () => {
    stopTimer();
    setConfirming(null);
  };

  const confirm = (id: number) => {
    stopTimer();
    setDeleting(id);
    DeleteDraft(id).then(
      () => {
        setDeleting(null);
        setConfirming((c) => (c === id ? null : c));
        noteOwnChange({ removed: { drafts: [id] } });
        pushToast('success', 'Draft deleted.');
      },
      () => {
        setDeleting(null);
        pushToast('error', "We couldn't delete this draft. Try again.");
      },
    );
  };

  const rows = list.status === 'ready' ? list.rows : [];
  const keys = useMemo(() => rows.map((r) => r.ID), [rows]);
  const emptyTitle = useRef<HTMLHeadingElement>(null);
  useEmptiedListFocus(rows.length === 0, emptyTitle);

  // Rows are drawn with callbacks that never change, so asking about one draft draws that row alone.
  const latest = useRef({ onOpenDraft, ask, confirm, cancel });
  latest.current = { onOpenDraft, ask, confirm, cancel };
  const actions = useRef<DraftRowActions>({
    open: (id) => latest.current.onOpenDraft(id),
    ask: (id) => latest.current.ask(id),
    confirm: (id) => latest.current.confirm(id),
    cancel: () => latest.current.cancel(),
  }).current;

  const renderRow = (i: number, { tabbable }: RowState) => (
    <DraftRow
      key={rows[i].ID}
      row={rows[i]}
      index={i}
      asking={confirming === rows[i].ID}
      busy={deleting === rows[i].ID}
      tabbable={tabbable}
      actions={actions}
    />
  );

  return (
    <section data-tutorial="quotation-drafts">
      <PageHeader
        title="Drafts"
        hint="Quotations you saved but never exported. Only you can see these. Opening one puts it back in the editor; exporting it turns it into a real quotation and removes it from here."
        actions={
          <>
            <Button size="sm" onClick={load} disabled={loading}>
              Refresh
            </Button>
            <Button size="sm" variant="primary" onClick={onNewQuotation}>
              New quotation
            </Button>
          </>
        }
      />
      {list.status === 'ready' && list.outOfDate !== '' && <OutOfDateNotice message={list.outOfDate} onRetry={load} />}
      {list.status === 'ready' && list.outOfDate === '' && fromBefore && <FromBeforeNotice message={draftsFromBeforeText} />}
      <Card holdsScroller data-tutorial="quotation-drafts-list" aria-busy={loading}>
        {list.status === 'loading' && <LoadingRows label="Loading drafts" />}
        {list.status === 'failed' && <LoadFailed message={list.message} onRetry={load} />}
        {list.status === 'ready' && rows.length === 0 && (
          <EmptyList
            titleRef={emptyTitle}
            title="No saved drafts"
            text="Half-finished work is lost when the editor closes. Save a draft in the editor to pick up where you left off next time."
            action={
              <Button size="sm" variant="primary" onClick={onNewQuotation}>
                Start a quotation
              </Button>
            }
          />
        )}
        {rows.length > 0 && (
          <WindowedTable
            keys={keys}
            estimateRowHeight={estimatedRowHeight}
            columns={5}
            ariaRowCount={rows.length + 1}
            boxClassName="window-box"
            className="window-table w-full border-collapse"
            colgroup={
              <colgroup>
                <col />
                <col style={{ width: '26%' }} />
                <col style={{ width: '6rem' }} />
                <col style={{ width: '10rem' }} />
                <col style={{ width: '11rem' }} />
              </colgroup>
            }
            head={
              <thead className="border-b border-rule bg-paper-subtle">
                <tr aria-rowindex={1}>
                  <th scope="col" className={tableHeadClass}>Draft</th>
                  <th scope="col" className={tableHeadClass}>Customer</th>
                  <th scope="col" className={cx(tableHeadClass, 'text-right')}>Lines</th>
                  <th scope="col" className={tableHeadClass}>Saved</th>
                  <th scope="col" className={tableHeadClass}>
                    <span className="sr-only">Actions</span>
                  </th>
                </tr>
              </thead>
            }
            renderRow={renderRow}
          />
        )}
      </Card>
      {rows.length > 0 && (
        <p className="mt-3 text-caption text-ink-500">
          A draft is not a quotation: it has no quote number, it is not signed, and it cannot be verified online. Deleting one cannot be undone.
        </p>
      )}
    </section>
  );
}

interface DraftRowActions {
  open: (id: number) => void;
  ask: (id: number) => void;
  confirm: (id: number) => void;
  cancel: () => void;
}

interface DraftRowProps {
  row: Draft;
  index: number;
  asking: boolean;
  busy: boolean;
  tabbable: boolean;
  actions: DraftRowActions;
}

const DraftRow = memo(function DraftRow({ row, index, asking, busy, tabbable, actions }: DraftRowProps) {
  const subtitle = draftSubtitle(row);
  const tabIndex = tabbable ? 0 : -1;
  return (
    <tr
      data-window-item={index}
      aria-rowindex={index + 2}
      onClick={() => actions.open(row.ID)}
      className="cursor-pointer border-t border-rule transition duration-150 first:border-t-0 hover:bg-paper-subtle"
    >
      <td className={tableCellClass}>
        <button
          type="button"
          tabIndex={tabIndex}
          onClick={(e) => {
            e.stopPropagation();
            actions.open(row.ID);
          }}
          className="block max-w-full truncate rounded-sm text-left font-medium text-accent-700 hover:text-accent-600 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
        >
          {row.DisplayName}
        </button>
        {subtitle !== '' && <div className="mt-0.5 truncate text-caption text-ink-500">{subtitle}</div>}
      </td>
      <td className={cx(tableCellClass, 'break-words text-ink-800')}>{draftCustomer(row)}</td>
      <td className={cx(tableCellClass, 'text-right text-ink-800 tnum')}>{row.ItemCount ?? 0}</td>
      <td className={cx(tableCellClass, 'whitespace-nowrap text-ink-500')}>{relativeTime(row.UpdatedAt)}</td>
      <td className="px-4 py-2 text-right align-top" onClick={(e) => e.stopPropagation()}>
        {asking ? (
          <div className="inline-flex items-center gap-2 animate-status-in">
            <Button size="xs" variant="danger" tabIndex={tabIndex} disabled={busy} onClick={() => actions.confirm(row.ID)}>
              Confirm
            </Button>
            <Button size="xs" variant="ghost" tabIndex={tabIndex} onClick={actions.cancel}>
              Cancel
            </Button>
          </div>
        ) : (
          <Button size="xs" variant="ghost" tabIndex={tabIndex} aria-label={`Delete draft ${row.DisplayName}`} onClick={() => actions.ask(row.ID)}>
            Delete
          </Button>
        )}
      </td>
    </tr>
  );
});
