// The quotation revision's lines regrouped into the items the quotation showed, so the
// editor can offer a whole item (with its sub-items) as a ghost and turn it into lines.
import type { backend } from '../../../bindings/models';
import type { CurrencyRow } from '../../../lib/money';
import { newClientKey, type PurchaseOrderEditorLine } from './editor-state';
import { formatLinePrice, formatQuantityScaled, parseDiscountPercent, parseLinePrice, parseQuantityScaled, quantityScale, trimUnicodeSpace } from '../numbers';

export interface QuotationSubItem {
  key: string;
  label: string;
  subNo: number;
  description: string;
  uom: string;
  quantityScaled: number;
  unitPriceMinor: number;
  discountEnabled: boolean;
  discountPercent: number;
  descriptionLines: string[];
}

export interface QuotationItem {
  itemNo: number;
  label: string;
  description: string;
  uom: string;
  quantityScaled: number;
  unitPriceMinor: number;
  discountEnabled: boolean;
  discountPercent: number;
  descriptionLines: string[];
  subItems: QuotationSubItem[];
}

/** The units the ghost preview lists. */
export const ghostUnits = ['Lot', 'Pc', 'EA', 'LS', 'set', 'meter', 'm2', 'm3', 'Hour', 'Day', 'Week', 'Month', 'Year', 'Quarter'] as const;

const SCALE = BigInt(quantityScale);

function divideHalfUp(n: bigint, d: bigint): bigint {
  const q = n / d;
  return (n % d) * 2n >= d ? q + 1n : q;
}

/** A sub-item's net: gross rounded half up, then the discount applied and rounded the same way. */
export function subItemNet(sub: Pick<QuotationSubItem, 'quantityScaled' | 'unitPriceMinor' | 'discountEnabled' | 'discountPercent'>): bigint {
  const gross = divideHalfUp(BigInt(sub.unitPriceMinor) * BigInt(sub.quantityScaled), SCALE);
  if (!sub.discountEnabled) return gross;
  return divideHalfUp(gross * BigInt(100 - sub.discountPercent), 100n);
}

export function groupQuotationLines(sourceLines: readonly backend.PurchaseOrderSourceLineDTO[]): QuotationItem[] {
  const items = new Map<number, QuotationItem>();
  for (const line of sourceLines) {
    const itemNo = line.QuotationItemNo;
    const subNo = line.QuotationSubNo;
    if (subNo === null || subNo === undefined) {
      items.set(itemNo, {
        itemNo,
        label: String(itemNo),
        description: line.Description ?? '',
        uom: line.UoM ?? '',
        quantityScaled: line.QuantityScaled,
        unitPriceMinor: line.UnitPriceMinor,
        discountEnabled: line.DiscountEnabled,
        discountPercent: line.DiscountPercent,
        descriptionLines: [...(line.DescriptionLines ?? [])],
        subItems: [],
      });
      continue;
    }
    let item = items.get(itemNo);
    if (!item) {
      item = {
        itemNo,
        label: String(itemNo),
        description: line.ParentDescription ? line.ParentDescription : `Quotation item ${itemNo}`,
        uom: line.UoM ?? '',
        quantityScaled: quantityScale,
        unitPriceMinor: 0,
        discountEnabled: false,
        discountPercent: 0,
        descriptionLines: [],
        subItems: [],
      };
      items.set(itemNo, item);
    }
    const label = `${itemNo}.${subNo}`;
    item.subItems.push({
      key: label,
      label,
      subNo,
      description: line.Description ?? '',
      uom: line.UoM ?? '',
      quantityScaled: line.QuantityScaled,
      unitPriceMinor: line.UnitPriceMinor,
      discountEnabled: line.DiscountEnabled,
      discountPercent: line.DiscountPercent,
      descriptionLines: [...(line.DescriptionLines ?? [])],
    });
  }
  const out = [...items.values()];
  for (const item of out) {
    if (item.subItems.length > 0) item.unitPriceMinor = Number(item.subItems.reduce((sum, sub) => sum + subItemNet(sub), 0n));
  }
  return out;
}

type Priced = Pick<QuotationSubItem, 'description' | 'uom' | 'quantityScaled' | 'unitPriceMinor' | 'discountEnabled' | 'discountPercent' | 'descriptionLines'>;

function holds(line: PurchaseOrderEditorLine, want: Priced, currency: CurrencyRow): boolean {
  if (trimUnicodeSpace(line.description) !== trimUnicodeSpace(want.description)) return false;
  if (line.uom !== want.uom) return false;
  if (parseQuantityScaled(line.quantity) !== want.quantityScaled) return false;
  if (parseLinePrice(currency, line.unitPrice) !== want.unitPriceMinor) return false;
  if (line.discountEnabled !== want.discountEnabled) return false;
  if (want.discountEnabled && parseDiscountPercent(line.discountPercent) !== want.discountPercent) return false;
  return line.descriptionLines.length === want.descriptionLines.length && line.descriptionLines.every((text, i) => text === want.descriptionLines[i]);
}

/** Whether the entered lines already hold the item exactly (every sub-item, or the item's own line). */
export function quotationItemCovered(item: QuotationItem, lines: readonly PurchaseOrderEditorLine[], currency: CurrencyRow): boolean {
  if (item.subItems.length > 0) {
    return item.subItems.every((sub) =>
      lines.some(
        (line) =>
          line.quotationSubNo === sub.subNo &&
          (line.quotationItemNo === null || line.quotationItemNo === undefined || line.quotationItemNo === item.itemNo) &&
          holds(line, sub, currency),
      ),
    );
  }
  const line = lines.find((l) => l.quotationItemNo === item.itemNo && (l.quotationSubNo === null || l.quotationSubNo === undefined));
  return line !== undefined && holds(line, item, currency);
}

export function linesFromQuotationItem(item: QuotationItem, currency: CurrencyRow, firstKey: number): PurchaseOrderEditorLine[] {
  const line = (key: number, from: Priced, subNo: number | null, groupKey: string, parentDescription: string): PurchaseOrderEditorLine => ({
    key,
    clientKey: newClientKey(),
    persistedClientKey: null,
    description: from.description,
    uom: from.uom,
    quantity: formatQuantityScaled(from.quantityScaled),
    unitPrice: formatLinePrice(currency, from.unitPriceMinor),
    discountEnabled: from.discountEnabled,
    discountPercent: String(from.discountPercent),
    quotationItemNo: item.itemNo,
    quotationSubNo: subNo,
    groupKey,
    parentDescription,
    descriptionLines: [...from.descriptionLines],
  });
  if (item.subItems.length === 0) return [line(firstKey, item, null, '', '')];
  return item.subItems.map((sub, i) => line(firstKey + i, sub, sub.subNo, `q:${item.itemNo}`, item.description));
}
