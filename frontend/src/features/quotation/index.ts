export { QuotationActionBar, QuotationEditorScreen } from './editor-screen';
export { useQuotationEditor } from './use-quotation-editor';
export type { QuotationEditor } from './use-quotation-editor';
// The line grid, its editor model and the tax options are shared with the purchase-order
// editor, the settings and the tutorial's sandbox.
export { defaultDetails, incotermOptions, newSubItem } from './editor-model';
export type { EditorDetails, EditorItem, EditorSubItem, Option } from './editor-model';
export { LineItemGrid } from './line-item-grid';
export { LineItemRow } from './line-item-row';
export { sanitizeDecimalQuantity } from './line-math';
export type { LineField, LineItemGridProps } from './line-grid-props';
export { applyLineOp } from './editor-state';
export type { LineOp } from './editor-state';
export {
  percentLabel,
  serviceCategoryFromLegacyCategory,
  serviceCategoryOptions,
  taxTypeFromLegacyCategory,
  taxTypeOptions,
  taxZoneOptions,
} from './tax';
export { QuotationDetailsForm } from './details-form';
export { QuotationTotalsPanel } from './totals-and-review';
export { NoteView } from './note-editor';
