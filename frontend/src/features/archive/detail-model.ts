// What the detail page shows of one archived revision, decided apart from the
// markup: the internal economics lines and totals, and which purchase-order
// control the header offers.
import type { backend } from '../../bindings/models';
import { formatMoney, withCurrencySymbol, type CurrencyRow } from '../../lib/money';
import { MINUS, servicesTaxLabel, signedMoney } from './format';

export interface ActivePurchaseOrder {
  ID: number;
  State: string;
}

/** The quotation's purchase order: still being asked, none, or the active one. */
export type Occupancy = 'pending' | null | ActivePurchaseOrder;

export type ItemEconomics = Pick<
  backend.ArchivedQuotationItem,
  | 'DisplayMarginalizedUnit'
  | 'DiscountEnabled'
  | 'DiscountPercent'
  | 'ListUnitPrice'
  | 'MarginEnabled'
  | 'MarginPercent'
  | 'MarginAmount'
  | 'DisplayMarginBlended'
  | 'Subs'
>;

/**
 * The "Unit after margin" cell: the selling unit, then the discount and margin that made it. A
 * line of parts carries its margin on the parts, so it shows their blended margin, worded as the
 * editor's internal breakdown words it.
 */
export function unitAfterMarginLines(currency: CurrencyRow, item: ItemEconomics): string[] {
  const lines = [withCurrencySymbol(currency, item.DisplayMarginalizedUnit ?? '')];
  if (item.DiscountEnabled) {
    lines.push(`${MINUS}${item.DiscountPercent ?? 0}% off · was ${formatMoney(currency, item.ListUnitPrice ?? 0)}`);
  }
  if ((item.Subs ?? []).length > 0) lines.push(`${item.DisplayMarginBlended ?? ''} overall margin`);
  else lines.push(item.MarginEnabled ? `+${item.MarginPercent ?? 0}% · ${signedMoney(currency, item.MarginAmount ?? 0)}` : 'No margin');
  return lines;
}

export function quantityText(item: Pick<backend.ArchivedQuotationItem, 'Qty' | 'UoM'>): string {
  const unit = (item.UoM ?? '').trim();
  return unit === '' ? String(item.Qty ?? 0) : `${item.Qty ?? 0} ${unit}`;
}

export interface TotalsLine {
  label: string;
  value: string;
  strong?: boolean;
}

export interface TotalsBlock {
  baseline: TotalsLine[];
  result: TotalsLine[];
}

/** The internal totals beside the item table, in the order they are read. */
export function detailTotals(currency: CurrencyRow, r: backend.ArchivedQuotation): TotalsBlock {
  const money = (text: string | undefined) => withCurrencySymbol(currency, text ?? '');
  const result: TotalsLine[] = [
    { label: 'Customer subtotal', value: money(r.DisplayMarginalizedSubtotal) },
    {
      label: `Discount ${r.DiscountPercent ?? 0}% (on the price)`,
      value: ((r.MarginalizedDiscount ?? 0) > 0 ? MINUS : '') + money(r.DisplayMarginalizedDiscount),
    },
    { label: 'Grand total before tax', value: money(r.DisplayMarginalizedGrand) },
    { label: 'PPN 11% (on the quotation)', value: ((r.PpnAmount ?? 0) > 0 ? '+' : '') + money(r.DisplayPpn) },
  ];
  if ((r.TaxAmount ?? 0) > 0) {
    result.push({ label: `Services tax, internal — ${servicesTaxLabel(r)}`, value: money(r.DisplayTax) });
  }
  result.push(
    { label: 'Grand total after tax', value: money(r.DisplayMarginalizedAfterTax) },
    { label: 'Nett profit', value: money(r.DisplayNett), strong: true },
  );
  return {
    baseline: [{ label: 'Cost total (undiscounted)', value: money(r.DisplayOriginalSubtotal) }],
    result,
  };
}

/** The revisions to pick from; one revision needs no list. */
export function revisionChoices(record: Pick<backend.ArchivedQuotation, 'AvailableRevisions'>): number[] {
  return Array.isArray(record.AvailableRevisions) ? record.AvailableRevisions : [];
}

export type PurchaseOrderControl =
  | { kind: 'create'; disabled: boolean }
  | { kind: 'open'; label: 'View PO' | 'Open PO draft'; id: number };

export function purchaseOrderControl(occupancy: Occupancy, switching: boolean): PurchaseOrderControl {
  if (occupancy === 'pending' || occupancy === null) {
    return { kind: 'create', disabled: occupancy === 'pending' || switching };
  }
  return { kind: 'open', label: occupancy.State === 'saved' ? 'View PO' : 'Open PO draft', id: occupancy.ID };
}

/** Why a creation failed, once the occupancy has been asked again. */
export function createFailureMessage(occupancy: ActivePurchaseOrder | null, failureText: string): string {
  if (occupancy === null) return failureText;
  return occupancy.State === 'saved'
    ? 'This quotation already has a finalized purchase order. Use View PO to open it.'
    : 'This quotation already has a purchase order draft. Use Open PO draft to continue it.';
}
