import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { GetCurrencyCatalogue } from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { ListQuotations } from '../../bindings/quotation';
import { Badge, Button, Card, cx, EmptyList, LoadFailed, LoadingRows, useToast } from '../../components';
import { failureText } from '../../lib/error-text';
import type { CurrencyRow } from '../../lib/money';
import { loadShortcutBindings, matchShortcut } from '../../lib/shortcuts';
import { DeletionDialog } from '../deletion';
import { enterOpensRow, moveHighlight } from './archive-keys';
import { padRevision } from '../../lib/revision';
import { archiveGrandTotal, builtInIDR, createdDate } from './format';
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

const loadFailedText = "We couldn't load the quotation archive. Check the database connection and try again.";

type ListState =
  | { status: 'loading' }
  | { status: 'failed' }
  | { status: 'ready'; rows: backend.ArchivedQuotationSummary[] };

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
  const [list, setList] = useState<ListState>({ status: 'loading' });
  const [highlight, setHighlight] = useState<number | null>(null);
  const numberButtons = useRef<(HTMLButtonElement | null)[]>([]);
  const loadSeq = useRef(0);
  const [deleting, setDeleting] = useState<{ id: number; quoteNumber: string } | null>(null);

  const load = useCallback(() => {
    const seq = ++loadSeq.current;
    setList({ status: 'loading' });
    setHighlight(null);
    ListQuotations().then(
      (rows) => {
        if (seq === loadSeq.current) setList({ status: 'ready', rows: rows ?? [] });
      },
      () => {
        if (seq !== loadSeq.current) return;
        setList({ status: 'failed' });
        pushToast('error', failureText(loadFailedText));
      },
    );
  }, [pushToast]);

  useEffect(() => {
    load();
    return () => {
      loadSeq.current++;
    };
  }, [load]);

  const rows = list.status === 'ready' ? list.rows : [];

  const onTableKey = (e: KeyboardEvent<HTMLElement>) => {
    const action = matchShortcut(e.nativeEvent, loadShortcutBindings(), 'archive');
    if (action === 'archiveUp' || action === 'archiveDown') {
      e.preventDefault();
      const next = moveHighlight(highlight, rows.length, action === 'archiveUp' ? 'up' : 'down');
      setHighlight(next);
      if (next !== null) numberButtons.current[next]?.focus();
    } else if (action === 'archiveOpen' && highlight !== null && rows[highlight] && enterOpensRow(e.target)) {
      e.preventDefault();
      onOpenQuotation(rows[highlight].ID, rows[highlight].RevisionNumber);
    }
  };

  const loading = list.status === 'loading';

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
      <Card data-tutorial="quotation-archive-list">
        {list.status === 'loading' && <LoadingRows label="Loading quotations" />}
        {list.status === 'failed' && <LoadFailed message={failureText(loadFailedText)} onRetry={load} />}
        {list.status === 'ready' && rows.length === 0 && (
          <EmptyList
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
          <div className="overflow-auto scroll-thin">
            <table className="w-full border-collapse" onKeyDown={onTableKey}>
              <thead className="border-b border-rule bg-paper-subtle">
                <tr>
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
              <tbody>
                {rows.map((row, i) => (
                  <tr
                    key={row.ID}
                    aria-selected={highlight === i}
                    onClick={() => onOpenQuotation(row.ID, row.RevisionNumber)}
                    className={cx(
                      'cursor-pointer border-t border-rule transition duration-150 first:border-t-0',
                      highlight === i ? 'bg-accent-100' : 'hover:bg-paper-subtle',
                    )}
                  >
                    <td className={tableCellClass}>
                      <button
                        type="button"
                        ref={(el) => {
                          numberButtons.current[i] = el;
                        }}
                        onClick={(e) => {
                          e.stopPropagation();
                          onOpenQuotation(row.ID, row.RevisionNumber);
                        }}
                        className="whitespace-nowrap rounded-sm text-left font-medium text-accent-700 tnum hover:text-accent-600 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
                      >
                        {row.QuoteNumber}
                      </button>
                      <div className="mt-0.5 text-caption text-ink-400 tnum">{createdDate(row.CreatedAt)}</div>
                    </td>
                    <td className={cx(tableCellClass, 'text-ink-800')}>{row.CustomerName}</td>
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
                          aria-label={`Delete quotation ${row.QuoteNumber}`}
                          onClick={(e) => {
                            e.stopPropagation();
                            setDeleting({ id: row.ID, quoteNumber: row.QuoteNumber });
                          }}
                        >
                          Delete
                        </Button>
                      </td>
                    )}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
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
            setDeleting(null);
            setHighlight(null);
            setList((current) => (current.status === 'ready' ? { status: 'ready', rows: current.rows.filter((r) => r.ID !== id) } : current));
            pushToast('success', 'Quotation deleted.');
          }}
        />
      )}
    </section>
  );
}
