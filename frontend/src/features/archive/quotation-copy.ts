// The clipboard copy of an archived revision, read back by the quotation editor to
// start a new quotation from it. Members are written in a fixed order so the text
// is the same for the same revision.
import type { backend } from '../../bindings/models';
import type { ToastType } from '../../components';
import { padRevision } from '../../lib/revision';

export const quotationCopyKind = 'kivo.quotation-copy';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function copySubItem(s: backend.ArchivedQuotationSubItem) {
  return {
    description: text(s.Description),
    qty: num(s.Qty),
    uom: text(s.UoM),
    unitCost: num(s.OriginalUnitPrice),
    marginEnabled: s.MarginEnabled === true,
    marginPercent: num(s.MarginPercent),
    discountEnabled: s.DiscountEnabled === true,
    discountPercent: num(s.DiscountPercent),
    details: Array.isArray(s.Details) ? s.Details.map(text) : [],
  };
}

function copyItem(i: backend.ArchivedQuotationItem) {
  return {
    description: text(i.Description),
    qty: num(i.Qty),
    uom: text(i.UoM),
    unitCost: num(i.UnitPrice),
    marginEnabled: i.MarginEnabled === true,
    marginPercent: num(i.MarginPercent),
    discountEnabled: i.DiscountEnabled === true,
    discountPercent: num(i.DiscountPercent),
    showSubPrices: i.ShowSubPrices === true,
    subItems: Array.isArray(i.Subs) ? i.Subs.map(copySubItem) : [],
  };
}

export function buildQuotationCopy(r: backend.ArchivedQuotation): string {
  return JSON.stringify({
    kind: quotationCopyKind,
    version: 1,
    source: { quoteNumber: text(r.QuoteNumber), revision: num(r.RevisionNumber) },
    quotation: {
      customerCode: num(r.CustomerCode),
      recipientName: text(r.RecipientName),
      recipientAddress: text(r.RecipientAddress),
      currency: text(r.Currency),
      subject: text(r.Subject),
      incoterm: text(r.Incoterm),
      validityDays: num(r.ValidityDays),
      paymentTermDays: num(r.PaymentTermDays),
      leadTimeYears: num(r.LeadTimeYears),
      leadTimeMonths: num(r.LeadTimeMonths),
      leadTimeWeeks: num(r.LeadTimeWeeks),
      leadTimeDays: num(r.LeadTimeDays),
      discountPercent: num(r.DiscountPercent),
      taxZone: text(r.TaxZone),
      taxType: text(r.TaxType),
      serviceCategory: text(r.ServiceCategory),
      taxCategory: text(r.TaxCategory),
      note: text(r.Note),
      items: Array.isArray(r.Items) ? r.Items.map(copyItem) : [],
    },
  });
}

export interface ClipboardWriter {
  writeText(text: string): Promise<void>;
}

export async function copyQuotationToClipboard(
  r: backend.ArchivedQuotation,
  clipboard: ClipboardWriter | null | undefined,
  toast: (type: ToastType, message: string) => void,
): Promise<void> {
  try {
    if (!clipboard) throw new Error('no clipboard');
    await clipboard.writeText(buildQuotationCopy(r));
    toast(
      'success',
      `Copied quotation ${r.QuoteNumber} revision ${padRevision(r.RevisionNumber)}. Paste it on the quotation editor to refill the form.`,
    );
  } catch {
    toast('error', "We couldn't copy this quotation. Try again.");
  }
}
