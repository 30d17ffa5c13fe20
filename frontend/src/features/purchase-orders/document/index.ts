// The customer's own PO document of a purchase order, shown in the editor and the saved record.
export { CustomerPoDocumentCard, type CustomerPoDocumentCardProps } from './customer-po-document-card';
export {
  decodeBase64,
  documentErrorText,
  documentVersionLabel,
  encodeBase64,
  formatFileSize,
  uploadLimitBytes,
} from './document-logic';
