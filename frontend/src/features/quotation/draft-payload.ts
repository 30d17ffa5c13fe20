// The draft payload: the editor's lines, details and client as one JSON object. The
// service stores it as a draft's payload and the recovery snapshot carries it as its
// "draft" member, so its keys and their order are fixed.
import { defaultDetails, type EditorDetails, type EditorItem, type EditorSubItem } from './editor-model';

export interface DraftPayload {
  items: EditorItem[];
  details: EditorDetails;
  customerId: number;
}

function subItemRecord(s: EditorSubItem) {
  return {
    id: s.id,
    description: s.description,
    qty: s.qty,
    uom: s.uom,
    unitCost: s.unitCost,
    marginEnabled: s.marginEnabled,
    marginPercent: s.marginPercent,
    discountEnabled: s.discountEnabled,
    discountPercent: s.discountPercent,
    bullets: [...s.bullets],
  };
}

function itemRecord(item: EditorItem) {
  return {
    key: item.key,
    description: item.description,
    bullets: [...item.bullets],
    qty: item.qty,
    uom: item.uom,
    unitPrice: item.unitPrice,
    marginEnabled: item.marginEnabled,
    marginPercent: item.marginPercent,
    discountEnabled: item.discountEnabled,
    discountPercent: item.discountPercent,
    subItems: item.subItems.map(subItemRecord),
    showSubPrices: item.showSubPrices,
  };
}

function detailsRecord(d: EditorDetails) {
  return {
    subject: d.subject,
    recipientName: d.recipientName,
    validity: d.validity,
    paymentTerm: d.paymentTerm,
    leadTimeYears: d.leadTimeYears,
    leadTimeMonths: d.leadTimeMonths,
    leadTimeWeeks: d.leadTimeWeeks,
    leadTimeDays: d.leadTimeDays,
    discountPercent: d.discountPercent,
    incoterm: d.incoterm,
    taxZone: d.taxZone,
    taxType: d.taxType,
    serviceCategory: d.serviceCategory,
    note: d.note,
  };
}

/** The payload as a plain object with its members in the stored order. */
export function draftPayloadObject(payload: DraftPayload): Record<string, unknown> {
  return {
    items: payload.items.map(itemRecord),
    details: detailsRecord(payload.details),
    customerId: payload.customerId,
  };
}

export function draftPayloadText(payload: DraftPayload): string {
  return JSON.stringify(draftPayloadObject(payload));
}

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const flag = (v: unknown) => v === true;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown, fallback: number) => (finite(v) ? v : fallback);
const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function decodeSubItem(v: unknown, index: number): EditorSubItem {
  const o = isObject(v) ? v : {};
  return {
    id: index + 1,
    description: str(o.description, ''),
    qty: str(o.qty, '1'),
    uom: str(o.uom, 'Lot'),
    unitCost: str(o.unitCost, ''),
    marginEnabled: flag(o.marginEnabled),
    marginPercent: str(o.marginPercent, '0'),
    discountEnabled: flag(o.discountEnabled),
    discountPercent: str(o.discountPercent, '0'),
    bullets: strings(o.bullets),
  };
}

function decodeItem(v: unknown, index: number): EditorItem {
  const o = isObject(v) ? v : {};
  return {
    key: index,
    description: str(o.description, ''),
    bullets: strings(o.bullets),
    qty: str(o.qty, '1'),
    uom: str(o.uom, 'Lot'),
    unitPrice: str(o.unitPrice, ''),
    marginEnabled: flag(o.marginEnabled),
    marginPercent: str(o.marginPercent, '0'),
    discountEnabled: flag(o.discountEnabled),
    discountPercent: str(o.discountPercent, '0'),
    subItems: Array.isArray(o.subItems) ? o.subItems.map(decodeSubItem) : [],
    showSubPrices: flag(o.showSubPrices),
  };
}

function decodeDetails(v: unknown): EditorDetails {
  const stored = isObject(v) ? v : {};
  const d = defaultDetails;
  // Members this page does not know are carried along, so a newer payload survives a round trip.
  const out: Json = {
    ...stored,
    subject: str(stored.subject, d.subject),
    recipientName: str(stored.recipientName, d.recipientName),
    incoterm: str(stored.incoterm, d.incoterm),
    taxZone: str(stored.taxZone, d.taxZone),
    taxType: str(stored.taxType, d.taxType),
    serviceCategory: str(stored.serviceCategory, d.serviceCategory),
    note: str(stored.note, d.note),
    validity: num(stored.validity, d.validity),
    paymentTerm: num(stored.paymentTerm, d.paymentTerm),
    leadTimeYears: num(stored.leadTimeYears, 0),
    leadTimeMonths: num(stored.leadTimeMonths, 0),
    leadTimeWeeks: num(stored.leadTimeWeeks, 0),
    discountPercent: num(stored.discountPercent, 0),
    leadTimeDays: num(stored.leadTimeDays, num(stored.leadTime, 0)),
  };
  delete out.leadTime;
  return out as unknown as EditorDetails;
}

/** The payload in a text (or an already parsed value), or null when it is not a payload object. */
export function decodeDraftPayload(source: unknown): DraftPayload | null {
  let value: unknown = source;
  if (typeof source === 'string') {
    try {
      value = JSON.parse(source);
    } catch {
      return null;
    }
  }
  if (!isObject(value)) return null;
  return {
    items: Array.isArray(value.items) ? value.items.map(decodeItem) : [],
    details: decodeDetails(value.details),
    customerId: num(value.customerId, 0),
  };
}

/** The highest part id over all lines, 0 when there is no part. */
export function highestSubItemId(items: readonly EditorItem[]): number {
  let max = 0;
  for (const item of items) for (const s of item.subItems) max = Math.max(max, s.id);
  return max;
}
