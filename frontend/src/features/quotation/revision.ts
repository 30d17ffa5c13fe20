// An archived revision back into the editor, to be issued as its next revision.
import type { backend } from '../../bindings/models';
import { defaultDetails, type EditorDetails, type EditorItem, type EditorSubItem } from './editor-model';
import { descriptionToEditorLines } from './editor-text';
import { serviceCategoryFromLegacyCategory, taxTypeFromLegacyCategory } from './tax';

const text = (n: number | undefined | null) => String(Math.trunc(n ?? 0));

export interface RevisionEditorState {
  details: EditorDetails;
  customerCode: number;
  items: EditorItem[];
}

/** The details and lines of a revision; the lines get keys 0, 1, … and the parts ids from 1 across all lines. */
export function revisionToEditorState(rev: backend.ArchivedQuotation): RevisionEditorState {
  let nextId = 1;
  const items = (rev.Items ?? []).map((item, index): EditorItem => {
    const { description, bullets } = descriptionToEditorLines(item.Description ?? '');
    const subItems = (item.Subs ?? []).map(
      (s): EditorSubItem => ({
        id: nextId++,
        description: s.Description ?? '',
        qty: text(s.Qty),
        uom: s.UoM ?? '',
        unitCost: text(s.OriginalUnitPrice),
        marginEnabled: Boolean(s.MarginEnabled),
        marginPercent: text(s.MarginPercent),
        discountEnabled: Boolean(s.DiscountEnabled),
        discountPercent: text(s.DiscountPercent),
        bullets: [...(s.Details ?? [])],
      }),
    );
    return {
      key: index,
      description,
      bullets,
      qty: text(item.Qty),
      uom: item.UoM ?? '',
      unitPrice: text(item.UnitPrice),
      marginEnabled: Boolean(item.MarginEnabled),
      marginPercent: text(item.MarginPercent),
      discountEnabled: Boolean(item.DiscountEnabled),
      discountPercent: text(item.DiscountPercent),
      subItems,
      showSubPrices: Boolean(item.ShowSubPrices),
    };
  });
  const taxCategory = rev.TaxCategory ?? '';
  const details: EditorDetails = {
    ...defaultDetails,
    subject: rev.Subject ?? '',
    recipientName: rev.RecipientName ?? '',
    validity: rev.ValidityDays ?? 0,
    paymentTerm: rev.PaymentTermDays ?? 0,
    leadTimeYears: rev.LeadTimeYears ?? 0,
    leadTimeMonths: rev.LeadTimeMonths ?? 0,
    leadTimeWeeks: rev.LeadTimeWeeks ?? 0,
    leadTimeDays: rev.LeadTimeDays ?? 0,
    discountPercent: rev.DiscountPercent ?? 0,
    incoterm: rev.Incoterm ?? '',
    taxZone: rev.TaxZone ?? '',
    taxType: rev.TaxType || taxTypeFromLegacyCategory(taxCategory),
    serviceCategory: rev.ServiceCategory || serviceCategoryFromLegacyCategory(taxCategory),
    note: rev.Note ?? '',
  };
  return { details, customerCode: rev.CustomerCode ?? 0, items };
}

/**
 * The revision an export from this archived revision creates, whichever revision was shown: the
 * quotation's next one. The service's number stays above revisions a restore rolled back; without
 * it, the one after the newest on record.
 */
export function nextRevisionNumber(rev: Pick<backend.ArchivedQuotation, 'RevisionNumber' | 'AvailableRevisions' | 'NextRevision'>): number {
  const told = rev.NextRevision ?? 0;
  if (told > 0) return told;
  return Math.max(rev.RevisionNumber ?? 0, ...(Array.isArray(rev.AvailableRevisions) ? rev.AvailableRevisions : [])) + 1;
}
