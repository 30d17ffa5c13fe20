// The editor's own records. Money and percentages stay as the text that was typed
// (amounts as decimal digits of minor units), so an input never reformats under the
// cursor; numbers are read from them only when the quotation is sent to the host.

export interface EditorSubItem {
  id: number;
  description: string;
  qty: string;
  uom: string;
  unitCost: string;
  marginEnabled: boolean;
  marginPercent: string;
  discountEnabled: boolean;
  discountPercent: string;
  bullets: string[];
}

export interface EditorItem {
  key: number;
  description: string;
  bullets: string[];
  qty: string;
  uom: string;
  unitPrice: string;
  marginEnabled: boolean;
  marginPercent: string;
  discountEnabled: boolean;
  discountPercent: string;
  subItems: EditorSubItem[];
  showSubPrices: boolean;
}

export type TaxZone = 'FTZ' | 'NonFTZ';
export type TaxType = 'Goods' | 'Services';
export type ServiceCategory = '' | 'NonConstruction' | 'Construction';

export interface EditorDetails {
  subject: string;
  recipientName: string;
  validity: number;
  paymentTerm: number;
  leadTimeYears: number;
  leadTimeMonths: number;
  leadTimeWeeks: number;
  leadTimeDays: number;
  discountPercent: number;
  incoterm: string;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
  note: string;
}

export const defaultDetails: EditorDetails = {
  subject: '',
  recipientName: '',
  validity: 30,
  paymentTerm: 90,
  leadTimeYears: 0,
  leadTimeMonths: 0,
  leadTimeWeeks: 0,
  leadTimeDays: 0,
  discountPercent: 0,
  incoterm: 'EXW',
  taxZone: 'FTZ',
  taxType: 'Goods',
  serviceCategory: '',
  note: '',
};

export interface Option<T> {
  value: T;
  label: string;
}

export const incotermOptions: readonly Option<string>[] = [
  'EXW', 'FCA', 'FAS', 'FOB', 'CFR', 'CIF', 'CPT', 'CIP', 'DPU', 'DAP', 'DDP',
].map((code) => ({ value: code, label: code }));

export function blankItem(key: number, uom: string): EditorItem {
  return {
    key,
    description: '',
    bullets: [],
    qty: '1',
    uom,
    unitPrice: '',
    marginEnabled: false,
    marginPercent: '0',
    discountEnabled: false,
    discountPercent: '0',
    subItems: [],
    showSubPrices: false,
  };
}

export function newSubItem(id: number, description = '', uom = ''): EditorSubItem {
  return {
    id,
    description,
    qty: '1',
    uom,
    unitCost: '',
    marginEnabled: false,
    marginPercent: '0',
    discountEnabled: false,
    discountPercent: '0',
    bullets: [],
  };
}

const blank = (text: string) => text.trim() === '';

/** A line that says something: a description, a description line or a described part. */
export function isFilledItem(item: EditorItem): boolean {
  return (
    !blank(item.description) ||
    item.bullets.some((b) => !blank(b)) ||
    item.subItems.some((s) => !blank(s.description))
  );
}

export function countFilledItems(items: readonly EditorItem[]): number {
  return items.filter(isFilledItem).length;
}

export interface DirtyInput {
  items: readonly EditorItem[];
  details: EditorDetails;
  subjectBaseline: string | null;
  hasRevisionContext: boolean;
}

/** Whether the editor holds work that would be lost; a price alone counts, unlike for a filled line. */
export function isEditorDirty({ items, details, subjectBaseline, hasRevisionContext }: DirtyInput): boolean {
  if (hasRevisionContext) return true;
  const subject = details.subject.trim();
  if (subject !== '' && subject !== (subjectBaseline ?? '')) return true;
  if (!blank(details.recipientName) || !blank(details.note)) return true;
  return items.some(
    (item) =>
      !blank(item.description) ||
      !blank(item.unitPrice) ||
      item.bullets.some((b) => !blank(b)) ||
      item.subItems.some((s) => !blank(s.description)),
  );
}

/** The device defaults a new quotation starts with. */
export interface QuotationDefaults {
  subject: string;
  validityDays: number;
  paymentTermDays: number;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
}

export function quotationDefaultsToDetails(defaults: QuotationDefaults): Partial<EditorDetails> {
  return {
    subject: defaults.subject,
    validity: defaults.validityDays,
    paymentTerm: defaults.paymentTermDays,
    taxZone: defaults.taxZone,
    taxType: defaults.taxType,
    serviceCategory: defaults.taxType === 'Services' ? defaults.serviceCategory : '',
  };
}

/** Keep the chosen client when listed; else client 2; else the first; else 0. */
export function defaultCustomerCode(options: readonly Option<number>[], current: number): number {
  if (options.some((o) => o.value === current)) return current;
  if (options.some((o) => o.value === 2)) return 2;
  return options[0]?.value ?? 0;
}

/** The unit new lines take: the canonical one while units load or when listed, else the first. */
export function defaultUnitOf(units: readonly Option<string>[] | null, canonical: string): string {
  if (units === null) return canonical;
  if (units.some((u) => u.value === canonical)) return canonical;
  return units[0]?.value ?? '';
}
