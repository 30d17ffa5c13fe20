// The purchase-order list: the drafts and archive tabs of the purchase-order workspace.
export {
  PurchaseOrderListScreen,
  PurchaseOrderListView,
  type PurchaseOrderListScreenProps,
  type PurchaseOrderListViewProps,
} from './purchase-order-list-screen';
export { PurchaseOrderRowMenu, type PurchaseOrderRowMenuProps } from './row-menu';
export {
  buildListQuery,
  initialListState,
  purchaseOrderListReducer,
  type ListFilters,
  type ListMode,
  type ListState,
} from './list-state';
