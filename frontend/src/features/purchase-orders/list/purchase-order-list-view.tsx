// The list's page: its heading, search and filters above the list card.
import { useState } from 'react';
import { Button, inputClass, OutOfDateNotice } from '../../../components';
import { activeFilterChips, filterCountBadge, listHeading, visibleFilterCount } from './list-state';
import { useNarrowScreen } from './use-narrow-screen';
import { FilterPanel } from './filter-panel';
import { ListCard, Pager } from './list-card';
import type { PurchaseOrderListViewProps } from './list-view-props';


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
          {state.outOfDate !== '' && <OutOfDateNotice message={state.outOfDate} onRetry={props.onRetry} />}
          <ListCard {...props} narrow={narrow} filtersActive={count > 0} />
          {state.rows.length > 0 && <Pager {...props} />}
        </div>
      </div>
    </section>
  );
}
