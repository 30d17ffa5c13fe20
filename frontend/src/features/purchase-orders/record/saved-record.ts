// Words and figures of a saved purchase order: where it came from, its line matches and
// totals as stored, and the texts of its correction history.
import type { backend } from '../../../bindings/models';
import { maxExactAmount } from '../numbers';
import { formatServiceTimestamp } from '../record-text';
import { purchaseOrderSourceState, type PurchaseOrderEditorLine } from '../editor/editor-state';

export function sourceDescription(order: backend.PurchaseOrderDTO): string {
  if (purchaseOrderSourceState(order) === 'never' && !(order.QuoteNumber ?? '')) return 'no quotation linked';
  return `${order.SourceMissing ? 'former ' : ''}quotation ${order.QuoteNumber} revision ${order.SourceRevision}`;
}

export function repairActionLabel(order: backend.PurchaseOrderDTO): string {
  return order.SourceMissing ? 'Link Quotation' : 'Repair source link';
}

export function mayRepairSource(isAdmin: boolean, order: backend.PurchaseOrderDTO): boolean {
  return isAdmin && order.State === 'saved';
}

export function lineMatchLabel(line: Pick<PurchaseOrderEditorLine, 'quotationItemNo' | 'quotationSubNo'>): string {
  if (line.quotationItemNo === null || line.quotationItemNo === undefined) return 'Extra line';
  return line.quotationSubNo === null || line.quotationSubNo === undefined ? `Quotation ${line.quotationItemNo}` : `Quotation ${line.quotationItemNo}.${line.quotationSubNo}`;
}

export interface RecordLineGroup {
  key: string;
  groupKey: string;
  parentDescription: string;
  /** Each line with its position in the order, for its stored line total. */
  lines: { line: PurchaseOrderEditorLine; index: number }[];
}

/** Lines in groups of first appearance: a line without a group key stands alone. */
export function groupRecordLines(lines: readonly PurchaseOrderEditorLine[]): RecordLineGroup[] {
  const groups: RecordLineGroup[] = [];
  const byKey = new Map<string, RecordLineGroup>();
  lines.forEach((line, index) => {
    if (line.groupKey === '') {
      groups.push({ key: String(line.key), groupKey: '', parentDescription: '', lines: [{ line, index }] });
      return;
    }
    let group = byKey.get(line.groupKey);
    if (!group) {
      group = { key: String(line.key), groupKey: line.groupKey, parentDescription: line.parentDescription, lines: [] };
      byKey.set(line.groupKey, group);
      groups.push(group);
    }
    group.lines.push({ line, index });
  });
  return groups;
}

export function recordGroupTitle(group: RecordLineGroup): string {
  const title = group.parentDescription.trim();
  if (title !== '') return title;
  const first = group.lines[0]?.line.quotationItemNo;
  return first !== null && first !== undefined ? `Quotation item ${first}` : 'Split line';
}

export interface SavedRecordTotals {
  grossMinor: bigint | null;
  rowDiscountMinor: bigint | null;
  subtotalMinor: bigint;
  discountMinor: bigint;
  afterDiscountMinor: bigint;
  ppnMinor: bigint;
  grandTotalMinor: bigint;
}

const inRange = (value: bigint) => (value >= 0n && value <= BigInt(maxExactAmount) ? value : null);

/** The totals as stored; sums of line figures that leave the exact range read as unknown. */
export function savedRecordTotals(order: backend.PurchaseOrderDTO): SavedRecordTotals {
  const items = order.Items ?? [];
  const gross = items.reduce((sum, item) => sum + BigInt(item.GrossMinor ?? 0), 0n);
  const discounts = items.reduce((sum, item) => sum + BigInt(item.DiscountMinor ?? 0), 0n);
  const subtotal = BigInt(order.SubtotalMinor ?? 0);
  return {
    grossMinor: inRange(gross),
    rowDiscountMinor: inRange(discounts),
    subtotalMinor: subtotal,
    discountMinor: 0n,
    afterDiscountMinor: subtotal,
    ppnMinor: BigInt(order.PpnMinor ?? 0),
    grandTotalMinor: BigInt(order.GrandTotalMinor ?? 0),
  };
}

export const lineNetMinor = (order: backend.PurchaseOrderDTO, index: number) => order.Items?.[index]?.NetMinor ?? 0;

// ---------- Correction history ----------

export function sourceRepairSummary(repair: backend.PurchaseOrderSourceRepairDTO): string {
  let text = `Quotation ${repair.PreviousQuoteNumber} · revision ${repair.PreviousSourceRevision} → Quotation ${repair.NewQuoteNumber} · revision ${repair.NewSourceRevision}`;
  if ((repair.PreviousCustomerName ?? '') !== (repair.NewCustomerName ?? '')) text += ` · customer ${repair.PreviousCustomerName} → ${repair.NewCustomerName}`;
  return text;
}

export function repairChoiceLabel(choice: string): string {
  return choice === 'quotation' ? 'Used Quotation' : 'Kept PO entry';
}

export function historyTimeLabel(createdAt: string | null | undefined): string {
  const text = formatServiceTimestamp(createdAt ?? '');
  return text === '' ? 'an unknown time' : text;
}
