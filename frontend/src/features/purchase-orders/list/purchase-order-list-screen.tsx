import { useCallback, useEffect, useReducer, useRef, useState, type ComponentType } from 'react';
import type { backend } from '../../../bindings/models';
import { ListPurchaseOrders } from '../../../bindings/quotation';
import { Badge, Button, Card, cx, EmptyList, inputClass, ListState as ListBody, Select } from '../../../components';
import { errorText } from '../../../lib/error-text';
import { DeletionDialog, type DeletionDialogProps } from '../../deletion';
import {
  activeFilterChips,
  buildListQuery,
  canOpenRow,
  customerCell,
  deletionTarget,
  emptyListTexts,
  filterCountBadge,
  filtersNotQueryable,
  formatListDate,
  listHeading,
  listLoadFailed,
  modeState,
  pagerText,
  poNumberLabel,
  purchaseOrderListReducer,
  quotationCell,
  rowLabel,
  screenInitialState,
  searchDelay,
  sourceOptions,
  stateOptions,
  toggleCustomer,
  visibleFilterCount,
  type ListFilters,
  type ListMode,
  type ListState,
} from './list-state';
import { PurchaseOrderRowMenu } from './row-menu';
import { useNarrowScreen } from './use-narrow-screen';

type Row = backend.PurchaseOrderListRowDTO;

export interface PurchaseOrderListScreenProps {
  /** Opens one purchase order; while a returned promise is pending no other row opens. */
  onOpen: (id: number) => unknown;
  onAdd: () => void;
  isAdmin?: boolean;
  /** `drafts` or `archive` fix the state filter; without a mode every state is listed. */
  mode?: ListMode;
  /** Rows per page, the device's list page size. */
  pageSize?: number;
  /** The guarded deletion dialog opened from an administrator's row menu. */
  deletionDialog?: ComponentType<DeletionDialogProps>;
}

/** One page of purchase orders with search, filters and paging; the drafts and archive tabs. */
export function PurchaseOrderListScreen({
  onOpen,
  onAdd,
  isAdmin = false,
  mode,
  pageSize,
  deletionDialog: Dialog = DeletionDialog,
}: PurchaseOrderListScreenProps) {
  const [state, dispatch] = useReducer(purchaseOrderListReducer, undefined, () => screenInitialState(mode, pageSize));
  const [retry, setRetry] = useState(0);
  const [opening, setOpening] = useState<number | null>(null);
  const openingRef = useRef<number | null>(null);
  const [target, setTarget] = useState<{ id: number; label: string } | null>(null);
  const seqCounter = useRef(0);
  const lastSearch = useRef(state.filters.search);
  const { filters, page } = state;
  const size = state.pageSize;

  useEffect(() => {
    const seq = ++seqCounter.current;
    const delay = searchDelay(lastSearch.current, filters.search);
    lastSearch.current = filters.search;
    const { query, error } = buildListQuery(filters, page, size);
    dispatch({ type: 'queryStarted', seq });
    if (!query) {
      dispatch({ type: 'queryFailed', seq, error: error || filtersNotQueryable });
      return;
    }
    let cancelled = false;
    const run = () => {
      ListPurchaseOrders(query).then(
        (answer) => {
          if (!cancelled) dispatch({ type: 'queryLoaded', seq, page: answer });
        },
        (failure) => {
          if (!cancelled) dispatch({ type: 'queryFailed', seq, error: errorText(failure, listLoadFailed) });
        },
      );
    };
    const timer = delay > 0 ? setTimeout(run, delay) : null;
    if (timer === null) run();
    return () => {
      cancelled = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [filters, page, size, retry]);

  const open = useCallback(
    (id: number) => {
      if (openingRef.current !== null) return;
      openingRef.current = id;
      setOpening(id);
      const settle = () => {
        openingRef.current = null;
        setOpening(null);
      };
      let result: unknown;
      try {
        result = onOpen(id);
      } catch {
        settle();
        return;
      }
      if (result && typeof (result as PromiseLike<unknown>).then === 'function') {
        (result as PromiseLike<unknown>).then(settle, settle);
      } else {
        settle();
      }
    },
    [onOpen],
  );

  return (
    <>
      <PurchaseOrderListView
        state={state}
        mode={mode}
        isAdmin={isAdmin}
        opening={opening}
        onFiltersChange={(patch) => dispatch({ type: 'filtersChanged', patch })}
        onResetFilters={() => dispatch({ type: 'resetFilters', state: modeState(mode) })}
        onPage={(next) => dispatch({ type: 'pageChanged', page: next })}
        onRetry={() => setRetry((n) => n + 1)}
        onOpen={open}
        onAdd={onAdd}
        onDelete={(row) => setTarget(deletionTarget(row))}
      />
      {isAdmin && target && (
        <Dialog
          targetType="purchase_order"
          targetId={target.id}
          targetLabel={target.label}
          onClose={() => setTarget(null)}
          onDeleted={() => {
            setTarget(null);
            setRetry((n) => n + 1);
          }}
        />
      )}
    </>
  );
}

export interface PurchaseOrderListViewProps {
  state: ListState;
  mode?: ListMode;
  isAdmin: boolean;
  /** The row whose open is pending. */
  opening: number | null;
  onFiltersChange: (patch: Partial<ListFilters>) => void;
  onResetFilters: () => void;
  onPage: (page: number) => void;
  onRetry: () => void;
  onOpen: (id: number) => void;
  onAdd: () => void;
  onDelete: (row: Row) => void;
}

const headClass = 'whitespace-nowrap px-4 py-2.5 text-left text-micro font-medium uppercase tracking-[0.14em] text-ink-500';
const cellClass = 'px-4 py-3 align-top text-small';
const fieldLabelClass = 'mb-1 block text-caption font-medium text-ink-600';

export function PurchaseOrderListView(props: PurchaseOrderListViewProps) {
  const { state, mode, onFiltersChange, onAdd } = props;
  const narrow = useNarrowScreen();
  const [filtersShown, setFiltersShown] = useState(false);
  const heading = listHeading(mode);
  const count = visibleFilterCount(state.filters, mode);
  const chips = narrow && count > 0 ? activeFilterChips(state.filters, state.customers) : [];

  return (
    <section>
      <header className="mb-5 flex flex-wrap items-start justify-between gap-4">
        <div className="min-w-0 flex-1 max-w-[760px]">
          <h2 className="text-title font-semibold text-ink-950">{heading.title}</h2>
          <p className="mt-1 text-small text-ink-500">{heading.description}</p>
        </div>
        <Button size="sm" variant="primary" onClick={onAdd}>
          Add Purchase Order from a Quotation
        </Button>
      </header>

      <div className="mb-4 flex items-center gap-2">
        <input
          type="search"
          aria-label="Search purchase orders"
          placeholder="PO number, quotation number, or customer"
          value={state.filters.search}
          onChange={(e) => onFiltersChange({ search: e.target.value })}
          className={inputClass}
        />
        {narrow && (
          <Button
            size="sm"
            aria-label={filtersShown ? 'Hide filters' : 'Show filters'}
            aria-expanded={filtersShown}
            onClick={() => setFiltersShown((shown) => !shown)}
          >
            Filters
            {count > 0 && (
              <span aria-label={`${filterCountBadge(count)} active`} className="rounded-full bg-accent-100 px-1.5 text-micro text-accent-800">
                {filterCountBadge(count)}
              </span>
            )}
          </Button>
        )}
      </div>

      {chips.length > 0 && (
        <ul aria-label="Active filters" className="mb-4 flex flex-wrap gap-2">
          {chips.map((chip) => (
            <li key={chip.key}>
              <button
                type="button"
                aria-label={`Remove ${chip.label} filter`}
                onClick={() => onFiltersChange(chip.clear)}
                className="inline-flex items-center gap-1.5 rounded-full border border-rule bg-white px-2.5 py-1 text-caption text-ink-700 hover:border-ink-300 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
              >
                {chip.label}
                <span aria-hidden="true">×</span>
              </button>
            </li>
          ))}
        </ul>
      )}

      <div className={narrow ? 'flex flex-col gap-4' : 'flex items-start gap-5'}>
        {(!narrow || filtersShown) && <FilterPanel {...props} count={count} narrow={narrow} />}
        <div className="min-w-0 flex-1">
          <ListCard {...props} narrow={narrow} filtersActive={count > 0} />
          {state.rows.length > 0 && <Pager {...props} />}
        </div>
      </div>
    </section>
  );
}

function FilterPanel({
  state,
  mode,
  onFiltersChange,
  onResetFilters,
  count,
  narrow,
}: PurchaseOrderListViewProps & { count: number; narrow: boolean }) {
  const { filters, customers } = state;
  return (
    <Card className={cx('flex flex-col gap-4 p-4', narrow ? 'w-full' : 'w-[240px] shrink-0')}>
      {!mode && (
        <div>
          <span className={fieldLabelClass}>State</span>
          <Select ariaLabel="State" value={filters.state} options={stateOptions} onChange={(state) => onFiltersChange({ state })} />
        </div>
      )}
      <label className="block">
        <span className={fieldLabelClass}>Received from</span>
        <input
          type="date"
          value={filters.receivedFrom}
          onChange={(e) => onFiltersChange({ receivedFrom: e.target.value })}
          className={inputClass}
        />
      </label>
      <label className="block">
        <span className={fieldLabelClass}>Received to</span>
        <input
          type="date"
          value={filters.receivedTo}
          onChange={(e) => onFiltersChange({ receivedTo: e.target.value })}
          className={inputClass}
        />
      </label>
      <fieldset>
        <legend className={fieldLabelClass}>Customers</legend>
        {customers.length === 0 ? (
          <p className="text-caption text-ink-500">No customer has a purchase order yet.</p>
        ) : (
          <ul className="flex max-h-[160px] flex-col gap-1.5 overflow-y-auto scroll-thin">
            {customers.map((customer) => (
              <li key={customer.ID}>
                <label className="flex items-center gap-2 text-small text-ink-800">
                  <input
                    type="checkbox"
                    aria-label={`Customer ${customer.Name}`}
                    checked={filters.customerIds.includes(customer.ID)}
                    onChange={() => onFiltersChange({ customerIds: toggleCustomer(filters.customerIds, customer.ID) })}
                    className="accent-ink-900"
                  />
                  <span className="min-w-0 truncate">{customer.Name}</span>
                </label>
              </li>
            ))}
          </ul>
        )}
      </fieldset>
      <div>
        <span className={fieldLabelClass}>Source</span>
        <Select
          ariaLabel="Source"
          value={filters.sourceMissing}
          options={sourceOptions}
          onChange={(sourceMissing) => onFiltersChange({ sourceMissing })}
        />
        <p className="mt-1 text-caption text-ink-500">Source missing is independent of Draft/Saved.</p>
      </div>
      <div className="flex items-center justify-between gap-2 border-t border-rule pt-3">
        <span className="text-caption text-ink-500 tnum">
          {count === 0 ? 'No filters' : `${count} ${count === 1 ? 'filter' : 'filters'} active`}
        </span>
        <Button size="xs" variant="ghost" disabled={count === 0} onClick={onResetFilters}>
          Reset filters
        </Button>
      </div>
    </Card>
  );
}

function ListCard({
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
                <th scope="col" className={headClass} />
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

interface RowProps {
  row: Row;
  isAdmin: boolean;
  opening: number | null;
  onOpen: (id: number) => void;
  onDelete: (row: Row) => void;
}

function PONumber({ row }: { row: Row }) {
  const label = poNumberLabel(row);
  return <span className={cx('font-medium', label === row.PONumber ? 'text-ink-900' : 'text-ink-400')}>{label}</span>;
}

function StateBadge({ state }: { state: string }) {
  if (state === 'draft') return <Badge tone="accent">Draft</Badge>;
  if (state === 'saved') return <Badge tone="success">Saved</Badge>;
  return <Badge>{state}</Badge>;
}

function SourceMissingChip({ row }: { row: Row }) {
  return row.SourceMissing ? <Badge tone="danger">Source missing</Badge> : null;
}

function OpenButton({ row, opening, onOpen, wide }: RowProps & { wide?: boolean }) {
  const label = rowLabel(row);
  return (
    <Button
      size="xs"
      aria-label={`Open purchase order ${label}`}
      title={row.State === 'draft' ? 'Open this draft' : 'Open this saved purchase order (read-only)'}
      disabled={!canOpenRow(row) || opening !== null}
      onClick={() => onOpen(row.ID)}
      className={wide ? 'w-full' : undefined}
    >
      {opening === row.ID ? 'Opening…' : 'Open'}
    </Button>
  );
}

function TableRow(props: RowProps) {
  const { row, isAdmin, onDelete } = props;
  const quotation = quotationCell(row);
  return (
    <tr className="border-t border-rule first:border-t-0">
      <td className={cellClass}>
        <PONumber row={row} />
        <div className="mt-0.5 text-caption text-ink-400">{row.Currency}</div>
      </td>
      <td className={cellClass}>
        <div className="font-medium text-ink-800 tnum">{quotation.text}</div>
        <div className="mt-0.5 text-caption text-ink-500">{quotation.caption}</div>
        {row.SourceMissing && (
          <div className="mt-1">
            <SourceMissingChip row={row} />
          </div>
        )}
      </td>
      <td className={cx(cellClass, 'text-ink-800')}>{customerCell(row)}</td>
      <td className={cx(cellClass, 'whitespace-nowrap text-ink-700 tnum')}>{formatListDate(row.ReceivedDate)}</td>
      <td className={cellClass}>
        <StateBadge state={row.State} />
      </td>
      <td className={cx(cellClass, 'text-right')}>
        <OpenButton {...props} />
      </td>
      {isAdmin && (
        <td className={cx(cellClass, 'text-right')}>
          <PurchaseOrderRowMenu label={rowLabel(row)} onDelete={() => onDelete(row)} />
        </td>
      )}
    </tr>
  );
}

function RowCard(props: RowProps) {
  const { row, isAdmin, onDelete } = props;
  const quotation = quotationCell(row);
  return (
    <li className="border-t border-rule first:border-t-0">
      <article aria-label={`Purchase order ${rowLabel(row)}`} className="flex flex-col gap-2 p-4 text-small">
        <div className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <PONumber row={row} />
            <div className="text-caption text-ink-400">{row.Currency}</div>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            <StateBadge state={row.State} />
            {isAdmin && <PurchaseOrderRowMenu label={rowLabel(row)} onDelete={() => onDelete(row)} />}
          </div>
        </div>
        <div className="text-ink-800">{customerCell(row)}</div>
        <div>
          <span className="font-medium text-ink-800 tnum">{quotation.text}</span>
          <span className="text-caption text-ink-500"> · {quotation.caption}</span>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <SourceMissingChip row={row} />
          <span className="text-caption text-ink-500 tnum">Received {formatListDate(row.ReceivedDate)}</span>
        </div>
        <OpenButton {...props} wide />
      </article>
    </li>
  );
}

function Pager({ state, onPage }: PurchaseOrderListViewProps) {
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
