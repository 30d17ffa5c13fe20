// Words for what the service reports about an order: its confirmation number, who saved
// in between, and the entries of its history.
import type { backend } from '../../bindings/models';

export function confirmationNumberOf(order: backend.PurchaseOrderDTO): string {
  return (order.ConfirmationNumber ?? '').trim();
}

export function confirmationNumberLabel(order: backend.PurchaseOrderDTO): string {
  return confirmationNumberOf(order) || 'Not assigned';
}

export function awaitsConfirmationNumber(order: backend.PurchaseOrderDTO): boolean {
  return order.State === 'saved' && confirmationNumberOf(order) === '';
}

export interface KnownVersion {
  id: number;
  version: number;
}

// A reconciliation save raises the version without handing the editor a new order
// record, so the editor keeps the highest version it has seen of its own order.
export function newestKnownVersion(id: number, version: number, lastKnown: KnownVersion | null): number {
  if (lastKnown === null || lastKnown.id !== id) return version;
  return Math.max(version, lastKnown.version);
}

export function conflictWriterName(conflict: backend.PurchaseOrderConflictDTO): string {
  return (conflict.UpdatedByName ?? '').trim() || 'Someone else';
}

const SERVICE_TIME = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(?::\d{2}(?:\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;

/** 2026-01-05T09:30:12.5+07:00 → 2026-01-05 09:30 +07:00; any other text stays as it is. */
export function formatServiceTimestamp(text: string): string {
  const s = (text ?? '').trim();
  const m = SERVICE_TIME.exec(s);
  if (!m) return s;
  return `${m[1]} ${m[2]} ${m[3] === 'Z' ? 'UTC' : m[3]}`;
}

export function isSavedRecordConflict(conflict: backend.PurchaseOrderConflictDTO): boolean {
  return conflict.CurrentState !== 'draft';
}

export function conflictMessage(conflict: backend.PurchaseOrderConflictDTO, savedRecord: boolean): string {
  const at = formatServiceTimestamp(conflict.UpdatedAt ?? '');
  let text = `${conflictWriterName(conflict)} saved version ${conflict.CurrentVersion}${at === '' ? '' : ` at ${at}`}.`;
  text += savedRecord
    ? ' A saved record cannot be overwritten as a draft. Correcting it keeps everything you have typed and requires a reason.'
    : ' Overwriting applies your changes and keeps the previous version in the history.';
  return text;
}

export function historyKindLabel(kind: string): string {
  if (kind === 'draft_overwrite') return 'Draft overwritten';
  if (kind === 'source_repair') return 'Source repaired';
  return 'Correction';
}

export function documentSnapshotText(attachment: backend.PurchaseOrderCorrectionAttachmentDTO | null | undefined): string {
  if (!attachment) return 'No customer PO PDF was attached at that moment.';
  const name = (attachment.Filename ?? '').trim() === '' ? 'customer-po.pdf' : attachment.Filename;
  const sha = attachment.SHA256 ?? '';
  const hash = sha.length > 12 ? sha.slice(0, 12) + '…' : sha;
  return `Customer PO PDF v${attachment.Version} · ${name} · sha256 ${hash}`;
}
