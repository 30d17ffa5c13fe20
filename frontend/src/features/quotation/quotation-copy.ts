// Reading the clipboard copy of an archived revision ("kivo.quotation-copy", version 1)
// back into the editor. Amounts in a copy are minor units of the currency it was
// issued in, so a copy is only taken when that currency is the editor's; anything that
// is not exactly this format is left alone and pastes as ordinary text.
import { defaultDetails, type EditorDetails, type EditorItem, type EditorSubItem, type Option } from './editor-model';
import { padRevision } from '../../lib/revision';
import { descriptionToEditorLines } from './editor-text';
import { serviceCategoryFromLegacyCategory, taxTypeFromLegacyCategory } from './tax';

export const quotationCopyKind = 'kivo.quotation-copy';

export interface CopiedSubItem {
  description: string;
  qty: number;
  uom: string;
  unitCost: number;
  marginEnabled: boolean;
  marginPercent: number;
  discountEnabled: boolean;
  discountPercent: number;
  details: string[];
}

export interface CopiedItem {
  description: string;
  qty: number;
  uom: string;
  unitCost: number;
  marginEnabled: boolean;
  marginPercent: number;
  discountEnabled: boolean;
  discountPercent: number;
  showSubPrices: boolean;
  subItems: CopiedSubItem[];
}

export interface CopiedQuotation {
  customerCode: number;
  recipientName: string;
  recipientAddress: string;
  currency: string;
  subject: string;
  incoterm: string;
  validityDays: number;
  paymentTermDays: number;
  leadTimeYears: number;
  leadTimeMonths: number;
  leadTimeWeeks: number;
  leadTimeDays: number;
  discountPercent: number;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
  taxCategory: string;
  note: string;
  items: CopiedItem[];
}

export interface QuotationCopy {
  kind: typeof quotationCopyKind;
  version: 1;
  source: { quoteNumber: string; revision: number };
  quotation: CopiedQuotation;
}

type Json = Record<string, unknown>;
type Kind = 'text' | 'number' | 'bool';

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function hasKinds(o: Json, kinds: Record<string, Kind>): boolean {
  return Object.entries(kinds).every(([key, kind]) => {
    const v = o[key];
    if (kind === 'text') return typeof v === 'string';
    if (kind === 'number') return isNumber(v);
    return typeof v === 'boolean';
  });
}

const priced: Record<string, Kind> = {
  description: 'text',
  qty: 'number',
  uom: 'text',
  unitCost: 'number',
  marginEnabled: 'bool',
  marginPercent: 'number',
  discountEnabled: 'bool',
  discountPercent: 'number',
};

const quotationKinds: Record<string, Kind> = {
  customerCode: 'number',
  validityDays: 'number',
  paymentTermDays: 'number',
  leadTimeYears: 'number',
  leadTimeMonths: 'number',
  leadTimeWeeks: 'number',
  leadTimeDays: 'number',
  discountPercent: 'number',
  recipientName: 'text',
  recipientAddress: 'text',
  subject: 'text',
  incoterm: 'text',
  taxZone: 'text',
  taxType: 'text',
  serviceCategory: 'text',
  taxCategory: 'text',
};

function validSubItem(v: unknown): v is Json {
  return isObject(v) && hasKinds(v, priced) && Array.isArray(v.details) && v.details.every((d) => typeof d === 'string');
}

function validItem(v: unknown): v is Json {
  return (
    isObject(v) &&
    hasKinds(v, { ...priced, showSubPrices: 'bool' }) &&
    Array.isArray(v.subItems) &&
    v.subItems.every(validSubItem)
  );
}

const whole = (n: unknown) => Math.trunc(n as number) || 0;

function readPriced(o: Json) {
  return {
    description: o.description as string,
    qty: whole(o.qty),
    uom: o.uom as string,
    unitCost: whole(o.unitCost),
    marginEnabled: o.marginEnabled as boolean,
    marginPercent: whole(o.marginPercent),
    discountEnabled: o.discountEnabled as boolean,
    discountPercent: whole(o.discountPercent),
  };
}

function parseJsonObject(text: string): Json | null {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

const isVersionOne = (o: Json) => o.kind === quotationCopyKind && o.version === 1;

/** The copy in the text, or null unless every member has its expected type. */
export function parseQuotationCopy(text: string): QuotationCopy | null {
  if (!text.includes(quotationCopyKind)) return null;
  const root = parseJsonObject(text);
  if (root === null || !isVersionOne(root)) return null;
  const { source, quotation: q } = root;
  if (!isObject(source) || typeof source.quoteNumber !== 'string' || !isNumber(source.revision)) return null;
  if (!isObject(q) || !hasKinds(q, quotationKinds)) return null;
  if (typeof q.currency !== 'string' || q.currency.trim() === '') return null;
  if (q.note !== undefined && typeof q.note !== 'string') return null;
  if (!Array.isArray(q.items) || !q.items.every(validItem)) return null;

  const items = (q.items as Json[]).map(
    (item): CopiedItem => ({
      ...readPriced(item),
      showSubPrices: item.showSubPrices as boolean,
      subItems: (item.subItems as Json[]).map((s): CopiedSubItem => ({ ...readPriced(s), details: [...(s.details as string[])] })),
    }),
  );
  const textOf = (key: string) => q[key] as string;
  return {
    kind: quotationCopyKind,
    version: 1,
    source: { quoteNumber: source.quoteNumber, revision: whole(source.revision) },
    quotation: {
      customerCode: whole(q.customerCode),
      recipientName: textOf('recipientName'),
      recipientAddress: textOf('recipientAddress'),
      currency: q.currency,
      subject: textOf('subject'),
      incoterm: textOf('incoterm'),
      validityDays: whole(q.validityDays),
      paymentTermDays: whole(q.paymentTermDays),
      leadTimeYears: whole(q.leadTimeYears),
      leadTimeMonths: whole(q.leadTimeMonths),
      leadTimeWeeks: whole(q.leadTimeWeeks),
      leadTimeDays: whole(q.leadTimeDays),
      discountPercent: whole(q.discountPercent),
      taxZone: textOf('taxZone'),
      taxType: textOf('taxType'),
      serviceCategory: textOf('serviceCategory'),
      taxCategory: textOf('taxCategory'),
      note: (q.note as string | undefined) ?? '',
      items,
    },
  };
}

export interface PasteContext {
  dirty: boolean;
  customerOptions: readonly Option<number>[];
  /** The editor's currency code. */
  currency: string;
}

export type PasteDecision =
  | { answer: 'ignore' }
  | { answer: 'refuse-missing-currency' }
  | { answer: 'refuse-currency-mismatch'; copyCurrency: string; liveCurrency: string }
  | { answer: 'refuse-unknown-customer'; customerCode: number }
  | { answer: 'confirm'; copy: QuotationCopy }
  | { answer: 'apply'; copy: QuotationCopy };

/** A copy of the right kind that names no currency cannot be priced, so it is refused rather than ignored. */
function lacksCurrency(text: string): boolean {
  const root = parseJsonObject(text);
  if (root === null || !isVersionOne(root) || !isObject(root.quotation)) return false;
  const currency = root.quotation.currency;
  return typeof currency !== 'string' || currency.trim() === '';
}

const hasCustomer = (options: readonly Option<number>[], code: number) => options.some((o) => o.value === code);

export function decideQuotationPaste(text: string, context: PasteContext): PasteDecision {
  if (text === '') return { answer: 'ignore' };
  if (lacksCurrency(text)) return { answer: 'refuse-missing-currency' };
  const copy = parseQuotationCopy(text);
  if (copy === null) return { answer: 'ignore' };
  const copyCurrency = copy.quotation.currency.trim();
  const liveCurrency = context.currency.trim();
  if (copyCurrency.toUpperCase() !== liveCurrency.toUpperCase()) {
    return { answer: 'refuse-currency-mismatch', copyCurrency, liveCurrency };
  }
  if (!hasCustomer(context.customerOptions, copy.quotation.customerCode)) {
    return { answer: 'refuse-unknown-customer', customerCode: copy.quotation.customerCode };
  }
  return context.dirty ? { answer: 'confirm', copy } : { answer: 'apply', copy };
}

export const pasteMessages = {
  applied: (copy: QuotationCopy) =>
    `Pasted quotation ${copy.source.quoteNumber} revision ${padRevision(copy.source.revision)}. Review and export when ready.`,
  unknownCustomer: (code: number) =>
    `The copied quotation is for a customer (code ${code}) that isn't in the client list, so nothing was pasted.`,
  currencyMismatch: (copyCurrency: string, liveCurrency: string) =>
    `This quotation was issued in ${copyCurrency}; the editor is set to ${liveCurrency}. Change the company currency or copy from a matching revision.`,
  missingCurrency: 'This clipboard item has no currency and cannot be applied.',
};

/** The action bar's question before a copy replaces unsaved work. */
export function replaceQuestion(copy: QuotationCopy): string {
  return `Replace this quotation with ${copy.source.quoteNumber} revision ${padRevision(copy.source.revision)}?`;
}

export type AppliedCopy =
  | { ok: true; details: EditorDetails; customerCode: number; items: EditorItem[]; nextSubItemId: number }
  | { ok: false; reason: 'unknown-customer'; customerCode: number };

/** The editor's lines and details from a copy; lines keyed 0, 1, … and parts numbered from 1 across all lines. */
export function applyQuotationCopy(copy: QuotationCopy, customerOptions: readonly Option<number>[]): AppliedCopy {
  const q = copy.quotation;
  if (!hasCustomer(customerOptions, q.customerCode)) {
    return { ok: false, reason: 'unknown-customer', customerCode: q.customerCode };
  }
  let nextId = 1;
  const items = q.items.map((item, index): EditorItem => {
    const { description, bullets } = descriptionToEditorLines(item.description);
    return {
      key: index,
      description,
      bullets,
      qty: String(item.qty),
      uom: item.uom,
      unitPrice: String(item.unitCost),
      marginEnabled: item.marginEnabled,
      marginPercent: String(item.marginPercent),
      discountEnabled: item.discountEnabled,
      discountPercent: String(item.discountPercent),
      showSubPrices: item.showSubPrices,
      subItems: item.subItems.map(
        (s): EditorSubItem => ({
          id: nextId++,
          description: s.description,
          qty: String(s.qty),
          uom: s.uom,
          unitCost: String(s.unitCost),
          marginEnabled: s.marginEnabled,
          marginPercent: String(s.marginPercent),
          discountEnabled: s.discountEnabled,
          discountPercent: String(s.discountPercent),
          bullets: [...s.details],
        }),
      ),
    };
  });
  const details: EditorDetails = {
    ...defaultDetails,
    subject: q.subject,
    recipientName: q.recipientName,
    validity: q.validityDays,
    paymentTerm: q.paymentTermDays,
    leadTimeYears: q.leadTimeYears,
    leadTimeMonths: q.leadTimeMonths,
    leadTimeWeeks: q.leadTimeWeeks,
    leadTimeDays: q.leadTimeDays,
    discountPercent: q.discountPercent,
    incoterm: q.incoterm,
    taxZone: q.taxZone,
    taxType: q.taxType || taxTypeFromLegacyCategory(q.taxCategory),
    serviceCategory: q.serviceCategory || serviceCategoryFromLegacyCategory(q.taxCategory),
    note: q.note,
  };
  return { ok: true, details, customerCode: q.customerCode, items, nextSubItemId: nextId };
}
