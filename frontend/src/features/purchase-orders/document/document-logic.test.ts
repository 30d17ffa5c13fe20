import { describe, expect, it } from 'vitest';
import type { backend } from '../../../bindings/models';
import {
  decodeBase64,
  documentErrorText,
  documentVersionLabel,
  earlierVersions,
  encodeBase64,
  fileTooLarge,
  formatFileSize,
  previewContentType,
  uploadedDate,
  uploadLimitBytes,
} from './document-logic';
import { eveningCompanyDay, eveningUTC, useEveningClock } from '../../../testing/evening-clock';

const doc = (id: number, version: number) =>
  ({ ID: id, Version: version, OriginalFilename: `po-${version}.pdf`, SizeBytes: 10, UploadedAt: '', UploadedBy: 0 }) as backend.PurchaseOrderDocumentDTO;

describe('base64', () => {
  it('encodes across piece boundaries exactly as one whole encoding would', () => {
    // 6,144 bytes fill one piece; one byte more starts a padded second piece.
    for (const length of [0, 1, 2, 3, 6143, 6144, 6145, 20000]) {
      // The one-call reference is fine at these sizes.
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 31 + 7) % 256);
      const encoded = encodeBase64(bytes);
      expect(encoded).toBe(btoa(String.fromCharCode(...bytes)));
      expect(decodeBase64(encoded)).toEqual(bytes);
    }
  });

  it('decodes content with line breaks, tabs and spaces inside', () => {
    expect(Array.from(decodeBase64('JVBE\r\nRi0x\tLjcg \n'))).toEqual(Array.from(new TextEncoder().encode('%PDF-1.7 ')));
    expect(decodeBase64('  \n')).toEqual(new Uint8Array(0));
  });

  it.each([
    ['a character outside the alphabet', 'JVB*Ri0x'],
    ['a length that is not a multiple of four', 'JVBERi0'],
    ['padding in the middle', 'JV==Ri0x'],
    ['three padding characters', 'J==='],
    ['padding followed by data', 'JVB=Ri0x'],
    ['URL-safe characters', 'JVB-Ri_x'],
  ])('refuses %s', (_name, text) => {
    expect(() => decodeBase64(text)).toThrow('the customer PO PDF content is not valid base64');
  });

  it('refuses content that is not text', () => {
    expect(() => decodeBase64(null)).toThrow('the customer PO PDF content is not base64 text');
  });
});

describe('documentErrorText', () => {
  it.each([
    ['the customer PO PDF is password-protected; an unlocked copy is required', 'This PDF is password-protected. Attach an unlocked copy; Kivo does not store PDF passwords.'],
    ['Not a valid PDF: PASSWORD-PROTECTED file', 'This PDF is password-protected. Attach an unlocked copy; Kivo does not store PDF passwords.'],
    ['document is Encrypted', 'This PDF is password-protected. Attach an unlocked copy; Kivo does not store PDF passwords.'],
    ['the customer PO PDF is larger than 20 MB', 'This PDF is larger than 20 MB. Choose a smaller file.'],
    ['request body too large', 'This PDF is larger than 20 MB. Choose a smaller file.'],
    ['the customer PO PDF content is not valid base64: illegal base64 data at input byte 3', 'The attached PDF could not be opened. Attach it again.'],
    ['the customer PO document is not a valid PDF', 'This file is not a valid PDF. Choose a PDF that opens in a PDF reader.'],
    ['confirm removing the document first', 'Confirm removing the customer PO PDF.'],
    ['customer PO document not found', 'The customer PO document is no longer available. Reload the purchase order.'],
    ['', 'The customer PO PDF could not be updated. Try again.'],
    ['   ', 'The customer PO PDF could not be updated. Try again.'],
    ['  signed out; sign in again ', 'signed out; sign in again'],
  ])('%j reads %j', (raw, shown) => {
    expect(documentErrorText(raw)).toBe(shown);
  });

  it('reads the message of an Error and of a plain object', () => {
    expect(documentErrorText(new Error('purchase order not found'))).toBe(
      'The customer PO document is no longer available. Reload the purchase order.',
    );
    expect(documentErrorText({ message: 'reach the quotation server: refused' })).toBe('reach the quotation server: refused');
    expect(documentErrorText(undefined)).toBe('The customer PO PDF could not be updated. Try again.');
  });
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1280, '1.3 KB'], // 1.25 KB rounds half up
    [1048576, '1 MB'],
    [1572864, '1.5 MB'],
    [20971520, '20 MB'],
    [-1, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe('document state texts', () => {
  it('labels the active version against the count of stored versions', () => {
    expect(documentVersionLabel({ Document: null, Versions: [doc(1, 1)] })).toBe('No customer PO PDF attached');
    expect(documentVersionLabel({ Document: doc(2, 2), Versions: [doc(1, 1), doc(2, 2)] })).toBe('Version 2 of 2');
    expect(documentVersionLabel({ Document: doc(2, 2), Versions: [] })).toBe('Version 2 of 1');
  });

  it('lists earlier versions without the active one', () => {
    const state = { Document: doc(2, 2), Versions: [doc(2, 2), doc(1, 1)] };
    expect(earlierVersions(state).map((v) => v.Version)).toEqual([1]);
    expect(earlierVersions({ Document: null, Versions: [doc(1, 1)] })).toHaveLength(1);
  });

  it('sends a file of exactly 20 MiB and refuses one byte more', () => {
    expect(fileTooLarge(uploadLimitBytes)).toBe(false);
    expect(fileTooLarge(uploadLimitBytes + 1)).toBe(true);
  });

  it('previews only as a PDF, whatever type the reply names', () => {
    expect(previewContentType('application/pdf')).toBe('application/pdf');
    expect(previewContentType('')).toBe('application/pdf');
    expect(previewContentType('text/html')).toBe('application/pdf');
    expect(previewContentType('image/svg+xml')).toBe('application/pdf');
  });
});

describe('the uploaded date', () => {
  useEveningClock();

  it.each([
    ['an upload at 20:30 UTC is dated the company day', eveningUTC, eveningCompanyDay],
    ['a daytime upload', '2026-12-16T09:00:00Z', '2026-12-16'],
    ['no upload time', '', ''],
    ['a missing field', undefined, ''],
  ])('%s', (_name, uploadedAt, shown) => expect(uploadedDate(uploadedAt)).toBe(shown));
});
