// What the list page is given, apart from the page itself, so its cards and filter panel can name
// it without importing the page that renders them.
import type { backend } from '../../../bindings/models';
import type { ListFilters, ListMode, ListState } from './list-state';

type Row = backend.PurchaseOrderListRowDTO;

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
