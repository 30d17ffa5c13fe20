// One purchase order from list to saved record: the list, the editor, its review and final
// save, the saved record with its reconciliation and source repair, and the workspace that holds
// them. Only what the page root and the other features use leaves the feature.
export { blankPurchaseOrder, orderToEditorState } from './editor/editor-state';
export { calculatePurchaseOrderTotals } from './totals';
export type { PurchaseOrderShellActions } from './editor/editor-page-model';
export type { ReconciliationSession } from './reconciliation-session';
export { SourceRepairFlow } from './source/source-repair-flow';
export { PurchaseOrderActionBar, PurchaseOrderWorkspace, usePurchaseOrderWorkspace, type WorkspaceTab } from './workspace';
export {
  PurchaseOrderSourcePicker,
  usePurchaseOrderSourceFlow,
  type RevisionEntry,
  type SourcePage,
  type SourcePageQuery,
  type SourceTarget,
  type ValidationAnswer,
} from './source';
