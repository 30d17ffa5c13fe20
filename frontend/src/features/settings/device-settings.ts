// Per-device defaults for a new quotation and a new purchase order, kept in local
// storage under one key per user. Everything read back goes through the sanitisers,
// so whatever the storage holds — an old format, hand edits, garbage — an editor
// only ever receives values inside their ranges.
import { companyDate } from '../../lib/company-date';

export interface QuotationDefaults {
  validityDays: number;
  paymentTermDays: number;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
  subject: string;
}

export interface PurchaseOrderDefaults {
  paymentTerms: string;
  incoterms: string;
  receivedDate: string;
  listPageSize: number;
}

export interface DeviceSettings {
  quotation: QuotationDefaults;
  purchaseOrder: PurchaseOrderDefaults;
}

export const incotermCodes = ['EXW', 'FCA', 'FAS', 'FOB', 'CFR', 'CIF', 'CPT', 'CIP', 'DPU', 'DAP', 'DDP'] as const;

export const dayRange = { min: 1, max: 255 } as const;
export const pageSizeRange = { min: 1, max: 100 } as const;
export const maxSubjectLength = 200;
export const maxPaymentTermsLength = 500;

export const quotationSettingsKey = (userId: number) => `kivo-quotation-settings:${userId}`;
export const purchaseOrderSettingsKey = (userId: number) => `kivo-po-settings:${userId}`;

const storedVersion = 1;

export function defaultQuotationDefaults(): QuotationDefaults {
  return { validityDays: 30, paymentTermDays: 90, taxZone: 'FTZ', taxType: 'Goods', serviceCategory: '', subject: '' };
}

export function defaultPurchaseOrderDefaults(): PurchaseOrderDefaults {
  return { paymentTerms: '', incoterms: 'EXW', receivedDate: '', listPageSize: 15 };
}

export function defaultDeviceSettings(): DeviceSettings {
  return { quotation: defaultQuotationDefaults(), purchaseOrder: defaultPurchaseOrderDefaults() };
}

const codePoints = (text: string) => [...text].length;

function intIn(value: unknown, range: { min: number; max: number }, fallback: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= range.min && value <= range.max
    ? value
    : fallback;
}

function textUpTo(value: unknown, max: number): string {
  // Too long is refused whole rather than cut: a cut text would be a value nobody typed.
  return typeof value === 'string' && codePoints(value) <= max ? value : '';
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** True for an empty text or a real calendar date written YYYY-MM-DD. */
export function isIsoDate(text: string): boolean {
  if (text === '') return true;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(2000, mo - 1, d));
  date.setUTCFullYear(y);
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

export function sanitizeQuotationDefaults(value: unknown): QuotationDefaults {
  const s = record(value);
  const d = defaultQuotationDefaults();
  const taxType = s.taxType === 'Services' ? 'Services' : 'Goods';
  return {
    validityDays: intIn(s.validityDays, dayRange, d.validityDays),
    paymentTermDays: intIn(s.paymentTermDays, dayRange, d.paymentTermDays),
    taxZone: s.taxZone === 'NonFTZ' ? 'NonFTZ' : 'FTZ',
    taxType,
    serviceCategory: taxType === 'Services' ? (s.serviceCategory === 'Construction' ? 'Construction' : 'NonConstruction') : '',
    subject: textUpTo(s.subject, maxSubjectLength),
  };
}

export function sanitizePurchaseOrderDefaults(value: unknown): PurchaseOrderDefaults {
  const s = record(value);
  const d = defaultPurchaseOrderDefaults();
  const date = typeof s.receivedDate === 'string' ? s.receivedDate.trim() : '';
  return {
    paymentTerms: textUpTo(s.paymentTerms, maxPaymentTermsLength),
    incoterms: incotermCodes.find((c) => c === s.incoterms) ?? d.incoterms,
    receivedDate: isIsoDate(date) ? date : '',
    listPageSize: intIn(s.listPageSize, pageSizeRange, d.listPageSize),
  };
}

type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function usableUser(userId: unknown): userId is number {
  return typeof userId === 'number' && Number.isInteger(userId) && userId >= 1;
}

function readRecord<T>(storage: StorageLike, key: string, sanitize: (v: unknown) => T): T {
  try {
    const text = storage.getItem(key);
    if (text !== null) {
      const stored = record(JSON.parse(text));
      if (stored.version === storedVersion) return sanitize(stored.settings);
    }
  } catch {
    // Unreadable storage or text that is not JSON: the defaults apply.
  }
  return sanitize(undefined);
}

export function loadDeviceSettings(storage: StorageLike | null | undefined, userId: unknown): DeviceSettings {
  if (!storage || !usableUser(userId)) return defaultDeviceSettings();
  return {
    quotation: readRecord(storage, quotationSettingsKey(userId), sanitizeQuotationDefaults),
    purchaseOrder: readRecord(storage, purchaseOrderSettingsKey(userId), sanitizePurchaseOrderDefaults),
  };
}

function write(storage: StorageLike | null | undefined, userId: unknown, key: (id: number) => string, settings: unknown) {
  if (!storage || !usableUser(userId)) return;
  try {
    storage.setItem(key(userId), JSON.stringify({ version: storedVersion, settings }));
  } catch {
    // Changes save as they are made; a refusing storage just keeps the defaults.
  }
}

function remove(storage: StorageLike | null | undefined, userId: unknown, key: (id: number) => string) {
  if (!storage || !usableUser(userId)) return;
  try {
    storage.removeItem(key(userId));
  } catch {
    // Nothing stored can be reached either way.
  }
}

export function saveQuotationDefaults(storage: StorageLike | null | undefined, userId: unknown, settings: QuotationDefaults) {
  write(storage, userId, quotationSettingsKey, sanitizeQuotationDefaults(settings));
}

export function clearQuotationDefaults(storage: StorageLike | null | undefined, userId: unknown) {
  remove(storage, userId, quotationSettingsKey);
}

export function savePurchaseOrderDefaults(storage: StorageLike | null | undefined, userId: unknown, settings: PurchaseOrderDefaults) {
  write(storage, userId, purchaseOrderSettingsKey, sanitizePurchaseOrderDefaults(settings));
}

export function clearPurchaseOrderDefaults(storage: StorageLike | null | undefined, userId: unknown) {
  remove(storage, userId, purchaseOrderSettingsKey);
}

export interface PurchaseOrderTerms {
  PaymentTerms: string;
  Incoterms: string;
  ReceivedDate: string;
}

/**
 * Fills the terms a new draft left empty; what it already carries came from its
 * quotation revision and wins over the device's defaults.
 */
export function applyPurchaseOrderDefaults<T extends PurchaseOrderTerms>(
  order: T,
  defaults: PurchaseOrderDefaults,
  now: number | Date = Date.now(),
): T {
  const empty = (v: string | null | undefined) => (v ?? '').trim() === '';
  return {
    ...order,
    PaymentTerms: empty(order.PaymentTerms) ? defaults.paymentTerms : order.PaymentTerms,
    Incoterms: empty(order.Incoterms) ? defaults.incoterms : order.Incoterms,
    ReceivedDate: empty(order.ReceivedDate) ? defaults.receivedDate || companyDate(now) : order.ReceivedDate,
  };
}

/** A number field's typed text: its digits as an integer, clamped; no digits gives the minimum. */
export function clampedDigits(text: string, range: { min: number; max: number }): number {
  const digits = text.replace(/\D/g, '');
  if (digits === '') return range.min;
  const n = Number(digits);
  return Math.min(range.max, Math.max(range.min, n));
}
