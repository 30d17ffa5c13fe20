// The customer PO PDF as the page handles it: the file travels to the host as base64
// text and comes back the same way, and the service's refusals arrive as plain texts
// that are turned into sentences a user can act on. The service decides what is a
// valid PDF; the page checks only the size before sending.
import type { backend } from '../../../bindings/models';
import { MaxCustomerPOBytes } from '../../../bindings/rules';
import { companyDateOf } from '../../../lib/company-date';
import { errorText } from '../../../lib/error-text';

/** The largest customer PO PDF the service keeps. */
export const uploadLimitBytes = MaxCustomerPOBytes;
export const fallbackFilename = 'customer-po.pdf';
export const pdfContentType = 'application/pdf';

export const documentTexts = {
  tooLarge: `This PDF is larger than ${uploadLimitBytes / 1_048_576} MB. Choose a smaller file.`,
  passwordProtected: 'This PDF is password-protected. Attach an unlocked copy; Kivo does not store PDF passwords.',
  unreadable: 'The attached PDF could not be opened. Attach it again.',
  notPdf: 'This file is not a valid PDF. Choose a PDF that opens in a PDF reader.',
  confirmRemoval: 'Confirm removing the customer PO PDF.',
  gone: 'The customer PO document is no longer available. Reload the purchase order.',
  failed: 'The customer PO PDF could not be updated. Try again.',
  saveDraftFirst: 'Save the draft before attaching a customer PO PDF.',
  noPreview: 'This build cannot open a PDF preview. The document is still attached.',
  none: 'No customer PO PDF attached',
} as const;

export function emptyDocumentState(): backend.PurchaseOrderDocumentStateDTO {
  return { Document: null, Versions: [] };
}

// 6,144 bytes make exactly 8,192 base64 characters, so pieces join without padding inside.
const bytesPerPiece = 6144;

/** Standard base64 with "=" padding, built piecewise so large files do not overflow the call stack. */
export function encodeBase64(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let at = 0; at < bytes.length; at += bytesPerPiece) {
    const chunk = bytes.subarray(at, at + bytesPerPiece);
    let binary = '';
    for (let i = 0; i < chunk.length; i++) binary += String.fromCharCode(chunk[i]);
    pieces.push(btoa(binary));
  }
  return pieces.join('');
}

const base64Body = /^[A-Za-z0-9+/]*={0,2}$/;

/** Strict decoding of the content the host sends back; line breaks and spaces inside are allowed. */
export function decodeBase64(text: unknown): Uint8Array {
  if (typeof text !== 'string') throw new Error('the customer PO PDF content is not base64 text');
  const compact = text.replace(/[\r\n\t ]/g, '');
  if (compact === '') return new Uint8Array(0);
  if (compact.length % 4 !== 0 || !base64Body.test(compact)) {
    throw new Error('the customer PO PDF content is not valid base64');
  }
  const binary = atob(compact);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function documentVersionLabel(state: backend.PurchaseOrderDocumentStateDTO): string {
  const document = state.Document;
  if (!document) return documentTexts.none;
  const count = state.Versions?.length || 1;
  return `Version ${document.Version} of ${count}`;
}

function oneDecimal(value: number): string {
  const rounded = Math.floor(value * 10 + 0.5) / 10;
  return String(rounded);
}

export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '—';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1_048_576) return `${oneDecimal(bytes / 1024)} KB`;
  return `${oneDecimal(bytes / 1_048_576)} MB`;
}

/** The upload date, the company's day of the stored timestamp; empty when unknown. */
export function uploadedDate(uploadedAt: string | null | undefined): string {
  return companyDateOf(uploadedAt);
}

/** The stored versions other than the active one, in the order the service gave them. */
export function earlierVersions(state: backend.PurchaseOrderDocumentStateDTO): backend.PurchaseOrderDocumentDTO[] {
  const active = state.Document;
  return (state.Versions ?? []).filter((v) => !active || v.ID !== active.ID);
}

export function keptVersionsText(count: number): string {
  return count === 1 ? '1 earlier document version is kept.' : `${count} earlier document versions are kept.`;
}

export function fileTooLarge(size: number): boolean {
  return size > uploadLimitBytes;
}

// The preview is same-origin with the page, so it must never be anything a browser
// would run as a page of its own: whatever the reply's header says, it is shown as a PDF.
export function previewContentType(contentType: string | null | undefined): string {
  const type = (contentType ?? '').split(';')[0].trim().toLowerCase();
  return type === pdfContentType ? (contentType as string).trim() : pdfContentType;
}

export function previewFilename(
  content: backend.PurchaseOrderDocumentContentDTO,
  document: backend.PurchaseOrderDocumentDTO | null | undefined,
): string {
  return content.Filename || document?.OriginalFilename || fallbackFilename;
}

const rules: [RegExp, string][] = [
  [/password-protected|unlocked|encrypt/, documentTexts.passwordProtected],
  [/larger than 20 mb|too large/, documentTexts.tooLarge],
  [/base64/, documentTexts.unreadable],
  [/valid pdf/, documentTexts.notPdf],
  [/confirm removing/, documentTexts.confirmRemoval],
  [/not found/, documentTexts.gone],
];

/** The user's sentence for a failed document call: the first matching rule, else the text itself. */
export function documentErrorText(error: unknown): string {
  const text = errorText(error, '').trim();
  if (text === '') return documentTexts.failed;
  const lower = text.toLowerCase();
  for (const [pattern, shown] of rules) if (pattern.test(lower)) return shown;
  return text;
}
