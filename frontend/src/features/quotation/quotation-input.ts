// The editor's state as the host's QuotationInput: only filled lines, numbers read
// from their texts, a split line sent as its parts at quantity 1.
import { backend } from '../../bindings/models';
import { parseIntOrZero } from '../../lib/money';
import { isFilledItem, type EditorDetails, type EditorItem } from './editor-model';
import { joinDescriptionLines } from './editor-text';
import { isWholeQuantity } from './line-math';

function itemInput(item: EditorItem, defaultUnit: string): backend.QuotationItemInput {
  if (item.subItems.length === 0) {
    return new backend.QuotationItemInput({
      Description: joinDescriptionLines(item.description, item.bullets),
      Qty: parseIntOrZero(item.qty),
      UoM: item.uom,
      UnitPrice: parseIntOrZero(item.unitPrice),
      MarginEnabled: item.marginEnabled,
      MarginPercent: parseIntOrZero(item.marginPercent),
      DiscountEnabled: item.discountEnabled,
      DiscountPercent: parseIntOrZero(item.discountPercent),
      SubItems: [],
      ShowSubPrices: false,
    });
  }
  return new backend.QuotationItemInput({
    Description: item.description,
    Qty: 1,
    UoM: defaultUnit,
    UnitPrice: 0,
    MarginEnabled: false,
    MarginPercent: 0,
    DiscountEnabled: false,
    DiscountPercent: 0,
    ShowSubPrices: item.showSubPrices,
    SubItems: item.subItems.map((s) => ({
      Description: s.description,
      Qty: parseIntOrZero(s.qty),
      UoM: s.uom,
      UnitCost: parseIntOrZero(s.unitCost),
      MarginEnabled: s.marginEnabled,
      MarginPercent: parseIntOrZero(s.marginPercent),
      DiscountEnabled: s.discountEnabled,
      DiscountPercent: parseIntOrZero(s.discountPercent),
      SubSubItems: s.bullets.filter((b) => b.trim() !== '').map((b) => ({ Description: b })),
    })),
  });
}

export function buildQuotationInput(
  items: readonly EditorItem[],
  details: EditorDetails,
  customerId: number,
  defaultUnit: string,
): backend.QuotationInput {
  return new backend.QuotationInput({
    Items: items.filter(isFilledItem).map((item) => itemInput(item, defaultUnit)),
    Subject: details.subject,
    RecipientName: details.recipientName,
    Note: details.note,
    Incoterm: details.incoterm,
    DiscountPercent: details.discountPercent,
    TaxZone: details.taxZone,
    TaxType: details.taxType,
    ServiceCategory: details.taxType === 'Services' ? details.serviceCategory : '',
    TaxCategory: '',
    Validity: details.validity,
    PaymentTerm: details.paymentTerm,
    LeadTimeYears: details.leadTimeYears,
    LeadTimeMonths: details.leadTimeMonths,
    LeadTimeWeeks: details.leadTimeWeeks,
    LeadTimeDays: details.leadTimeDays,
    CustomerID: customerId,
  });
}

/**
 * The first quantity with a decimal separator among the lines a prepare would send: the text the
 * refusal shows and the field to focus, or null when every quantity is whole. The host reads
 * whole quantities only, so "1,5" must be refused here rather than reach it as 1.
 */
export function fractionalQuantityFault(items: readonly EditorItem[]): { message: string; field: string } | null {
  const advice = 'must be a whole number. Write it without a decimal point or comma, for example 2 or 15.';
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (!isFilledItem(item)) continue;
    const N = i + 1;
    if (item.subItems.length === 0) {
      if (!isWholeQuantity(item.qty)) return { message: `Line ${N}: quantity ${advice}`, field: `[aria-label="Quantity for line ${N}"]` };
      continue;
    }
    const p = item.subItems.findIndex((s) => !isWholeQuantity(s.qty));
    if (p >= 0) {
      const where = `sub-item ${p + 1} of line ${N}`;
      return { message: `Line ${N}, sub-item ${p + 1}: quantity ${advice}`, field: `[aria-label="Quantity for ${where}"]` };
    }
  }
  return null;
}
