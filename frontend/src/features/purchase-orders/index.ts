// One purchase order from list to saved record: the list, the editor, its review and final
// save, the saved record with its reconciliation and source repair, and the workspace that holds them.
export * from './numbers';
export * from './tax-basis';
export * from './editor-state';
export * from './totals';
export * from './write-input';
export * from './record-text';
export * from './comparison';
export * from './quotation-items';
export { QuoteBar, QuoteSelectField, QuoteTextField, quoteFieldClass } from './quote-bar';
export type { FieldQuote, QuoteBarProps, QuoteMode, QuoteSelectFieldProps, QuoteTextFieldProps } from './quote-bar';
export { QuotationGhostCard, ghostPreviewItem, ghostRevealProgress } from './ghost-card';
export type { QuotationGhostCardProps } from './ghost-card';
export * from './editor-lines';
export { EditorCard, PurchaseOrderSourceCard, PurchaseOrderTotalsCard } from './editor-cards';
export type { PurchaseOrderSourceCardProps, PurchaseOrderTotalsCardProps } from './editor-cards';
export { PurchaseOrderEditor } from './editor-body';
export type { EditorMode, LineCommitValue, PurchaseOrderEditorProps, QuoteSource } from './editor-body';
export {
  AcknowledgedBadge,
  EmptyValueChip,
  ExtraLineAcknowledgement,
  FinalSaveStep,
  MissingLineAcknowledgement,
  PurchaseOrderReviewStep,
  ReviewDifferenceChooser,
  ReviewLineCard,
  ReviewSideCard,
  ReviewStatusBadge,
  ReviewSummaryBar,
} from './review-step';
export type { FinalSaveStepProps, PurchaseOrderReviewStepProps, ReviewStatus } from './review-step';
export { PurchaseOrderConflictDialog } from './conflict-dialog';
export type { PurchaseOrderConflictDialogProps } from './conflict-dialog';
export { PurchaseOrderEditorPage } from './editor-page';
export type { LinkTarget, PurchaseOrderEditorPageProps, PurchaseOrderShellActions } from './editor-page';
export { findByName, focusByName, focusIntoView } from './focus';
export * from './source-repair';
export { SourceLinkChangeCard, SourceRepairConfirmStep, SourceRepairFlow } from './source-repair-flow';
export type { SourceLinkChangeCardProps, SourceRepairConfirmStepProps, SourceRepairFlowProps } from './source-repair-flow';
export type { ReconciliationSession } from './reconciliation-session';
export * from './workspace';
