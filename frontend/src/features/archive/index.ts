// The quotation archive, one archived revision in detail, and the user's drafts.
export { QuotationArchivePage, type QuotationArchivePageProps } from './quotation-archive-page';
export { QuotationDetailPage, type QuotationDetailPageProps } from './quotation-detail-page';
export { DraftsPage, type DraftsPageProps } from './drafts-page';
export type { ActivePurchaseOrder } from './detail-model';
export { buildQuotationCopy, copyQuotationToClipboard, quotationCopyKind } from './quotation-copy';
