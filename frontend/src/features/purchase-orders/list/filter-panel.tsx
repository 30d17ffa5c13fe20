// The search and filter fields above the list; on a narrow screen, only once asked for.
import { Button, Card, cx, inputClass, Select } from '../../../components';
import { sourceOptions, stateOptions, toggleCustomer } from './list-state';
import type { PurchaseOrderListViewProps } from './list-view-props';
import { fieldLabelClass } from './list-classes';

export function FilterPanel({
  state,
  mode,
  onFiltersChange,
  onResetFilters,
  count,
  narrow,
}: PurchaseOrderListViewProps & { count: number; narrow: boolean }) {
  const { filters, customers } = state;
  // Which customers have purchase orders is known only from an answer: until one came, the panel
  // says the list is still being read, or could not be, never that there are none.
  const customersUnread = !state.customersRead
    ? state.loading
      ? 'Reading the customers…'
      : "We couldn't read the customers."
    : null;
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
        {customersUnread !== null ? (
          <p className="text-caption text-ink-500">{customersUnread}</p>
        ) : customers.length === 0 ? (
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
