// The editor's state as the host's QuotationInput: only filled lines, numbers read
// from their texts, a split line sent as its parts at quantity 1.
import { backend } from '../../bindings/models';
import { parseIntOrZero } from '../../lib/money';
import { isFilledItem, type EditorDetails, type EditorItem } from './editor-model';
import { joinDescriptionLines } from './editor-text';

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
