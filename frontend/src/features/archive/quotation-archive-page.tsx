import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { GetCurrencyCatalogue } from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { ListProgress, StopListQuotations } from '../../bindings/quotation';
import {
  Badge,
  Button,
  Card,
  cx,
  EmptyList,
  FromBeforeNotice,
  LoadFailed,
  LoadingRows,
  OutOfDateNotice,
  ReadingAgain,
  sharedListRead,
  useEmptiedListFocus,
  useSharedList,
  useToast,
  WindowedTable,
  type ListFailureTexts,
  type RowState,
  type SharedListProgress,
  type WindowedTableHandle,
} from '../../components';
import type { CurrencyRow } from '../../lib/money';
import { sessionMemory } from '../../lib/session-memory';
import { loadShortcutBindings, matchShortcut } from '../../lib/shortcuts';
import { DeletionDialog } from '../deletion';
import { enterOpensRow, moveHighlight } from './archive-keys';
import { padRevision } from '../../lib/revision';
import { archiveBefore, archiveGrandTotal, builtInIDR, createdDate } from './format';
import { readArchiveList } from './archive-list-read';
import { listProgressText } from './list-progress';
import { PageHeader, tableCellClass, tableHeadClass } from './screen-parts';
import { useCatalogue } from './use-catalogue';

export interface QuotationArchivePageProps {
  onNewQuotation: () => void;
  onOpenQuotation: (id: number, revision: number) => void;
  /** The company currency; rows without a known currency of their own use it. */
  currency?: CurrencyRow;
  /** The currency catalogue when the caller already holds it; otherwise the screen asks for it once. */
  catalogue?: readonly CurrencyRow[] | null;
  isAdmin?: boolean;
}

const failureTexts: ListFailureTexts = {
  loadFailed: "We couldn't load the quotation archive. Check the database connection and try again.",
  loadFailedCause: 'database',
  couldNotLoad: "We couldn't load the quotation archive.",
  outOfDate: "These quotations may be out of date: we couldn't read the archive again.",
};

type Row = backend.ArchivedQuotationSummary;

// The archive list, read once however often the person comes back while it comes; it keeps the
// rows it last brought, so coming back shows them at once while the list is read again. A read the
// person's own change made stale is stopped in the host, so its megabytes stop crossing the link;
// the row an export left is written into the rows kept meanwhile, where the list's order (newest
// quotation first) puts it. A first read shows the newest rows as they come.
const archiveList = sharedListRead<Row, number>(readArchiveList, (r) => r.ID, 'quotations', StopListQuotations, archiveBefore);

/** Said over rows read before a change of the person's own that they do not show. */
export const archiveFromBeforeText = 'These quotations were read before your last change and do not show it yet. Reading the archive again…';
const archiveProgress: SharedListProgress<backend.ArchiveListProgress> = { ask: ListProgress, words: listProgressText };

// Where the list was scrolled and which quotation was highlighted; `opened` says the person left
// by opening that quotation, and coming back gives its row the focus again.
const lastPlace = sessionMemory<{ topItem: number; highlight: number | null; opened: boolean }>();

// A row's height before the first one is measured: two lines of text and the cell padding.
const estimatedRowHeight = 66;

/** Issued quotations, one row per quotation at its latest revision, newest first. */
export function QuotationArchivePage({
  onNewQuotation,
  onOpenQuotation,
  currency = builtInIDR,
  catalogue: givenCatalogue,
  isAdmin = false,
}: QuotationArchivePageProps) {
  const { pushToast } = useToast();
  const catalogue = useCatalogue(GetCurrencyCatalogue, givenCatalogue);
  // A place is kept only with the rows it was in.
  const [remembered] = useState(() => (archiveList.rows() ? lastPlace.get() : undefined));
  // Rows already on screen stay there while the list is read again; only a first read shows placeholders.
  const { list, loading, load, remove, progress, fromBefore, arriving } = useSharedList(archiveList, failureTexts, archiveProgress);
  // The highlighted quotation's ID: it follows the quotation through deletions and reads.
  const [highlight, setHighlight] = useState<number | null>(() => remembered?.highlight ?? null);
  const highlightNow = useRef(highlight);
  highlightNow.current = highlight;
  const opened = useRef(false);
  const table = useRef<WindowedTableHandle>(null);
  const [deleting, setDeleting] = useState<{ id: number; quoteNumber: string } | null>(null);

  const rows = list.status === 'ready' ? list.rows : [];
  const keys = useMemo(() => rows.map((r) => r.ID), [rows]);
  const emptyTitle = useRef<HTMLHeadingElement>(null);
  useEmptiedListFocus(rows.length === 0, emptyTitle);
  const highlightIndex = () => (highlightNow.current === null ? -1 : rows.findIndex((r) => r.ID === highlightNow.current));

  // Remembered for the next visit: the row the view starts at. A layout effect, so the table is
  // still there to ask when the page goes.
  useLayoutEffect(
    () => () => {
      if (table.current) lastPlace.set({ topItem: table.current.firstVisible(), highlight: highlightNow.current, opened: opened.current });
    },
    [],
  );
  // Back from the quotation it opened, the person finds its row highlighted and focused again.
  useLayoutEffect(() => {
    if (remembered?.opened && remembered.highlight !== null) table.current?.focusItem(remembered.highlight);
  }, [remembered]);

  const onTableKey = (e: KeyboardEvent<HTMLTableElement>) => {
    const action = matchShortcut(e.nativeEvent, loadShortcutBindings(), 'archive');
    if (action === 'archiveUp' || action === 'archiveDown') {
      e.preventDefault();
      // From the row the keys chose last or the one holding the focus, wherever the view has
      // scrolled since; else the highlight. The highlight goes with the focus (onFocusMove).
      const direction = action === 'archiveUp' ? 'up' : 'down';
      table.current?.moveFocus((from) => {
        const start = from >= 0 ? from : highlightIndex();
        return moveHighlight(start < 0 ? null : start, rows.length, direction);
      }, e);
    } else if (action === 'archiveOpen' && enterOpensRow(e.target)) {
      // The table drew the last move before this key reached it: the highlight is the one seen.
      const row = rows[highlightIndex()];
      if (!row) return;
      e.preventDefault();
      open(row.ID, row.RevisionNumber);
    }
  };

  // Rows are drawn with callbacks that never change, so a row draws again only when its own
  // content, highlight or place in the tab order does.
  const openRef = useRef(onOpenQuotation);
  openRef.current = onOpenQuotation;
  const open = useCallback((id: number, revision: number) => {
    highlightNow.current = id;
    opened.current = true;
    setHighlight(id);
    openRef.current(id, revision);
  }, []);
  const highlightKey = useCallback((key: number | string) => {
    highlightNow.current = key as number;
    setHighlight(key as number);
  }, []);
  const askDelete = useCallback((id: number, quoteNumber: string) => setDeleting({ id, quoteNumber }), []);

  const renderRow = (i: number, { tabbable }: RowState) => (
    <ArchiveRow
      key={rows[i].ID}
      row={rows[i]}
      index={i}
      highlighted={highlight === rows[i].ID}
      tabbable={tabbable}
      onHighlight={setHighlight}
      catalogue={catalogue}
      currency={currency}
      isAdmin={isAdmin}
      onOpen={open}
      onDelete={askDelete}
    />
  );

  return (
    <section data-tutorial="quotation-archive">
      <PageHeader
        title="Archive"
        hint="One row per quotation showing its latest revision, newest first. Open one to inspect its internal economics, review the customer copy, step back through earlier revisions, or create the next one."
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
      {list.status === 'ready' && list.outOfDate === '' && fromBefore && <FromBeforeNotice message={archiveFromBeforeText} />}
      {list.status === 'ready' && loading && <ReadingAgain label={arriving ? 'Loading quotations' : 'Reading the quotations again'} progress={progress} />}
      <Card holdsScroller data-tutorial="quotation-archive-list" aria-busy={loading}>
        {list.status === 'loading' && <LoadingRows label="Loading quotations" detail={progress} />}
        {list.status === 'failed' && <LoadFailed message={list.message} onRetry={load} />}
        {list.status === 'ready' && rows.length === 0 && (
          <EmptyList
            titleRef={emptyTitle}
            title="No quotations saved yet"
            text="Prepare and export a quotation to start its revision history."
            action={
              <Button size="sm" variant="primary" onClick={onNewQuotation}>
                Create quotation
              </Button>
            }
          />
        )}
        {rows.length > 0 && (
          <WindowedTable
            ref={table}
            keys={keys}
            estimateRowHeight={estimatedRowHeight}
            columns={isAdmin ? 6 : 5}
            // While the list still comes nobody knows how many rows it has: -1 says so.
            ariaRowCount={arriving ? -1 : rows.length + 1}
            initialTopItem={remembered?.topItem}
            boxClassName="window-box"
            className="window-table w-full border-collapse"
            onKeyDown={onTableKey}
            onFocusMove={highlightKey}
            colgroup={
              <colgroup>
                <col style={{ width: '10.5rem' }} />
                <col style={{ width: '24%' }} />
                <col />
                <col style={{ width: '7.5rem' }} />
                <col style={{ width: '11.5rem' }} />
                {isAdmin && <col style={{ width: '6.5rem' }} />}
              </colgroup>
            }
            head={
              <thead className="border-b border-rule bg-paper-subtle">
                <tr aria-rowindex={1}>
                  <th scope="col" className={tableHeadClass}>Quotation</th>
                  <th scope="col" className={tableHeadClass}>Customer</th>
                  <th scope="col" className={tableHeadClass}>Subject</th>
                  <th scope="col" className={tableHeadClass}>Latest rev</th>
                  <th scope="col" className={cx(tableHeadClass, 'text-right')}>Grand total</th>
                  {isAdmin && (
                    <th scope="col" className={tableHeadClass}>
                      <span className="sr-only">Actions</span>
                    </th>
                  )}
                </tr>
              </thead>
            }
            renderRow={renderRow}
          />
        )}
      </Card>
      {rows.length > 0 && (
        <p className="mt-3 text-caption text-ink-500">
          Deleting a record is permanent. A single quotation deletion removes every revision it contains and leaves a connected purchase order as Source missing; whole-chain deletion removes both.
        </p>
      )}
      {isAdmin && deleting && (
        <DeletionDialog
          targetType="quotation"
          targetId={deleting.id}
          targetLabel={`quotation ${deleting.quoteNumber}`}
          onClose={() => setDeleting(null)}
          onDeleted={() => {
            const id = deleting.id;
            const at = rows.findIndex((r) => r.ID === id);
            const next = rows[at + 1] ?? rows[at - 1];
            setDeleting(null);
            remove(id);
            // The row that takes the deleted one's place takes the focus its Delete button had.
            if (next) {
              setHighlight(next.ID);
              table.current?.focusItem(next.ID);
            }
            pushToast('success', 'Quotation deleted.');
          }}
        />
      )}
    </section>
  );
}

interface ArchiveRowProps {
  row: Row;
  index: number;
  highlighted: boolean;
  tabbable: boolean;
  onHighlight: (id: number) => void;
  catalogue: readonly CurrencyRow[] | null;
  currency: CurrencyRow;
  isAdmin: boolean;
  onOpen: (id: number, revision: number) => void;
  onDelete: (id: number, quoteNumber: string) => void;
}

const ArchiveRow = memo(function ArchiveRow({ row, index, highlighted, tabbable, onHighlight, catalogue, currency, isAdmin, onOpen, onDelete }: ArchiveRowProps) {
  const tabIndex = tabbable ? 0 : -1;
  return (
    <tr
      data-window-item={index}
      aria-rowindex={index + 2}
      aria-selected={highlighted}
      onFocus={() => onHighlight(row.ID)}
      onClick={() => onOpen(row.ID, row.RevisionNumber)}
      className={cx(
        'cursor-pointer border-t border-rule first:border-t-0',
        highlighted ? 'bg-accent-100' : 'hover:bg-paper-subtle',
      )}
    >
      <td className={tableCellClass}>
        <button
          type="button"
          tabIndex={tabIndex}
          onClick={(e) => {
            e.stopPropagation();
            onOpen(row.ID, row.RevisionNumber);
          }}
          className="whitespace-nowrap rounded-sm text-left font-medium text-accent-700 tnum hover:text-accent-600 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
        >
          {row.QuoteNumber}
        </button>
        {/* On the highlight's tint the lighter grey would fall short of readable contrast. */}
        <div className={cx('mt-0.5 text-caption tnum', highlighted ? 'text-ink-600' : 'text-ink-400')}>{createdDate(row.CreatedAt)}</div>
      </td>
      <td className={cx(tableCellClass, 'break-words text-ink-800')}>{row.CustomerName}</td>
      <td className={cx(tableCellClass, 'text-ink-700')}>
        <span className="line-clamp-2 break-words">{row.Subject}</span>
      </td>
      <td className={tableCellClass}>
        <Badge>{padRevision(row.RevisionNumber)}</Badge>
      </td>
      <td className={cx(tableCellClass, 'whitespace-nowrap text-right font-medium text-ink-900 tnum')}>
        {archiveGrandTotal(row, catalogue, currency)}
      </td>
      {isAdmin && (
        <td className={cx(tableCellClass, 'text-right')}>
          <Button
            size="xs"
            variant="ghost"
            tabIndex={tabIndex}
            aria-label={`Delete quotation ${row.QuoteNumber}`}
            onClick={(e) => {
              e.stopPropagation();
              onDelete(row.ID, row.QuoteNumber);
            }}
          >
            Delete
          </Button>
        </td>
      )}
    </tr>
  );
});
