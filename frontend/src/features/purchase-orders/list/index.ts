// The purchase-order list: the drafts and archive tabs of the purchase-order workspace.
export { PurchaseOrderListScreen, type PurchaseOrderListScreenProps } from './purchase-order-list-screen';
export { PurchaseOrderListView } from './purchase-order-list-view';
export type { PurchaseOrderListViewProps } from './list-view-props';
export { PurchaseOrderRowMenu, type PurchaseOrderRowMenuProps } from './row-menu';
export {
  buildListQuery,
  initialListState,
  purchaseOrderListReducer,
  type ListFilters,
  type ListMode,
  type ListState,
} from './list-state';
