// The list itself: its rows as a table, or as cards on a narrow screen, and its pager.
import { Button, Card, cx, EmptyList, ListState as ListBody } from '../../../components';
import { headClass } from './list-classes';
import { RowCard, TableRow } from './list-rows';
import { emptyListTexts, pagerText } from './list-state';
import type { PurchaseOrderListViewProps } from './list-view-props';

export function ListCard({
  state,
  mode,
  isAdmin,
  opening,
  onRetry,
  onOpen,
  onAdd,
  onDelete,
  onResetFilters,
  narrow,
  filtersActive,
}: PurchaseOrderListViewProps & { narrow: boolean; filtersActive: boolean }) {
  const { rows, loading, error } = state;
  const tutorial = mode === 'drafts' ? 'po-drafts-list' : mode === 'archive' ? 'po-archive-list' : undefined;
  const empty = emptyListTexts(mode, filtersActive);
  const rowProps = { isAdmin, opening, onOpen, onDelete };
  const body = (
    <ListBody
      loading={error === null && rows.length === 0 && loading}
      error={error ?? ''}
      onRetry={onRetry}
      empty={rows.length === 0}
      loadingLabel="Loading purchase orders"
      emptyView={
        <EmptyList
          title={empty.title}
          text={empty.hint}
          action={
            filtersActive ? (
              <Button size="sm" onClick={onResetFilters}>
                Reset filters
              </Button>
            ) : (
              <Button size="sm" variant="primary" onClick={onAdd}>
                Add Purchase Order from a Quotation
              </Button>
            )
          }
        />
      }
    >
      {narrow ? (
        <ul aria-busy={loading} className={cx('flex flex-col', loading && 'opacity-60')}>
          {rows.map((row) => (
            <RowCard key={row.ID} row={row} {...rowProps} />
          ))}
        </ul>
      ) : (
        <div className="overflow-auto scroll-thin">
          <table aria-busy={loading} className={cx('w-full border-collapse', loading && 'opacity-60')}>
            <caption className="sr-only">Purchase orders</caption>
            <thead className="border-b border-rule bg-paper-subtle">
              <tr>
                <th scope="col" className={headClass}>Customer PO</th>
                <th scope="col" className={headClass}>Quotation</th>
                <th scope="col" className={headClass}>Customer</th>
                <th scope="col" className={headClass}>Received</th>
                <th scope="col" className={headClass}>State</th>
                <th scope="col" className={headClass}>
                  <span className="sr-only">Open</span>
                </th>
                {isAdmin && (
                  <th scope="col" className={headClass}>
                    <span className="sr-only">More actions</span>
                  </th>
                )}
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <TableRow key={row.ID} row={row} {...rowProps} />
              ))}
            </tbody>
          </table>
        </div>
      )}
    </ListBody>
  );
  return <Card data-tutorial={tutorial}>{body}</Card>;
}

export function Pager({ state, onPage }: PurchaseOrderListViewProps) {
  const { page, totalPages, total, loading } = state;
  return (
    <div className="mt-3 flex flex-wrap items-center justify-between gap-3">
      <p className="text-caption text-ink-500 tnum">{pagerText(total, page, totalPages)}</p>
      <div className="flex gap-2">
        <Button size="xs" aria-label="Previous page" disabled={loading || page <= 1} onClick={() => onPage(page - 1)}>
          Previous
        </Button>
        <Button size="xs" aria-label="Next page" disabled={loading || page >= totalPages} onClick={() => onPage(page + 1)}>
          Next
        </Button>
      </div>
    </div>
  );
}
