// One purchase order from list to saved record: the list, the editor, its review and final
// save, the saved record with its reconciliation and source repair, and the workspace that holds them.
export * from './numbers';
export * from './tax-basis';
export * from './editor/editor-state';
export * from './totals';
export * from './editor/write-input';
export * from './record-text';
export * from './comparison';
export * from './editor/quotation-items';
export { QuoteBar, QuoteSelectField, QuoteTextField, quoteFieldClass } from './editor/quote-bar';
export type { FieldQuote, QuoteBarProps, QuoteMode, QuoteSelectFieldProps, QuoteTextFieldProps } from './editor/quote-bar';
export { QuotationGhostCard, ghostPreviewItem, ghostRevealProgress } from './editor/ghost-card';
export type { QuotationGhostCardProps } from './editor/ghost-card';
export * from './editor/editor-lines';
export { EditorCard, PurchaseOrderSourceCard, PurchaseOrderTotalsCard } from './editor/editor-cards';
export type { PurchaseOrderSourceCardProps, PurchaseOrderTotalsCardProps } from './editor/editor-cards';
export { PurchaseOrderEditor } from './editor/editor-body';
export type { EditorMode, LineCommitValue, PurchaseOrderEditorProps, QuoteSource } from './editor/editor-body';
export {
  AcknowledgedBadge,
  EmptyValueChip,
  ExtraLineAcknowledgement,
  MissingLineAcknowledgement,
  ReviewDifferenceChooser,
  ReviewLineCard,
  ReviewSideCard,
  ReviewStatusBadge,
  ReviewSummaryBar,
} from './editor/review-parts';
export type { ReviewStatus } from './editor/review-parts';
export { PurchaseOrderReviewStep } from './editor/review-step';
export type { PurchaseOrderReviewStepProps } from './editor/review-step';
export { FinalSaveStep } from './editor/final-save-step';
export type { FinalSaveStepProps } from './editor/final-save-step';
export { PurchaseOrderConflictDialog } from './editor/conflict-dialog';
export type { PurchaseOrderConflictDialogProps } from './editor/conflict-dialog';
export { PurchaseOrderEditorPage } from './editor/editor-page';
export type { LinkTarget, PurchaseOrderEditorPageProps, PurchaseOrderShellActions } from './editor/editor-page';
export { findByName, focusByName, focusIntoView } from './editor/focus';
export * from './source/source-repair';
export { SourceLinkChangeCard, SourceRepairConfirmStep, SourceRepairFlow } from './source/source-repair-flow';
export type { SourceLinkChangeCardProps, SourceRepairConfirmStepProps, SourceRepairFlowProps } from './source/source-repair-flow';
export type { ReconciliationSession } from './reconciliation-session';
export * from './workspace';
export * from './source';
