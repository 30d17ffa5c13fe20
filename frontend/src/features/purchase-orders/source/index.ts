// Choosing the quotation revision a purchase order follows: the three-step picker and
// the flow that decides what a confirmed source does (new draft, link, or repair).
export { PurchaseOrderSourcePicker, type PurchaseOrderSourcePickerProps } from './source-picker';
export {
  loadSourcePage,
  loadSourceRevisions,
  usePurchaseOrderSourceFlow,
  validateSource,
  type PurchaseOrderSourceFlow,
  type SourceFlowHost,
} from './use-source-flow';
export type {
  PickerMode,
  RevisionEntry,
  SourceActivePO,
  SourcePage,
  SourcePageQuery,
  SourceRow,
  SourceTarget,
  ValidationAnswer,
} from './source-picker-state';
