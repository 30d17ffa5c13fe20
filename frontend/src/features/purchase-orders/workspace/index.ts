// The purchase-order workspace behind the shell's purchase-order tabs.
export {
  PurchaseOrderEntryCard,
  PurchaseOrderWorkspace,
  type PurchaseOrderWorkspaceProps,
  type SourceRepairFlowProps,
  type WorkspaceTab,
} from './purchase-order-workspace';
export { PurchaseOrderActionBar, actionBarCaption } from './action-bar';
export {
  closedWorkspace,
  usePurchaseOrderWorkspace,
  workspacePhase,
  type GuardedRequest,
  type PurchaseOrderWorkspaceOptions,
  type PurchaseOrderWorkspaceValue,
  type WorkspacePhase,
  type WorkspaceState,
} from './use-purchase-order-workspace';
