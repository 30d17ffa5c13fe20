// The quotation archive, one archived revision in detail, and the user's drafts.
export { QuotationArchivePage } from './quotation-archive-page';
export { QuotationDetailPage } from './quotation-detail-page';
export { DraftsPage } from './drafts-page';
export type { ActivePurchaseOrder } from './detail-model';
export { buildQuotationCopy } from './quotation-copy';
export { draftBefore } from './drafts-model';
export { archiveBefore } from './format';
