// Reading the retained reconciliation of a saved purchase order: every generation of its
// session, newest first, and the words its values and times are shown in.
import type { backend } from '../../../bindings/models';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import { formatQuantityScaled } from '../numbers';
import { formatServiceTimestamp } from '../record-text';
import { normalizeReconciliationSession, type ReconciliationSession } from '../reconciliation-session';

export interface SavedSessionRecord {
  Generation: number;
  SourceAvailable: boolean;
  RepairCorrectionID: number | null;
  Session: ReconciliationSession;
}

export interface SavedSessionRecords {
  PurchaseOrderID: number;
  POVersion: number;
  Sessions: SavedSessionRecord[];
}

export type SavedFilter = 'all' | 'resolved';

function emptyReadOnlySession(): ReconciliationSession {
  return { ...normalizeReconciliationSession({}), ReadOnly: true };
}

export function normalizeSavedSessions(raw: Partial<backend.POReconciliationSessions> | null | undefined): SavedSessionRecords {
  const r = raw ?? {};
  const sessions = (r.Sessions ?? []).map((record) => ({
    Generation: record?.Generation ?? 0,
    SourceAvailable: record?.SourceAvailable ?? true,
    RepairCorrectionID: record?.RepairCorrectionID ?? null,
    Session: record?.Session ? normalizeReconciliationSession(record.Session) : emptyReadOnlySession(),
  }));
  sessions.sort((a, b) => b.Generation - a.Generation || b.Session.ID - a.Session.ID);
  return { PurchaseOrderID: r.PurchaseOrderID ?? 0, POVersion: r.POVersion ?? 0, Sessions: sessions };
}

export type SavedHistoryView =
  | { status: 'none' }
  | { status: 'stale' }
  | { status: 'ready'; current: SavedSessionRecord; previous: SavedSessionRecord[] };

export function savedHistoryView(records: SavedSessionRecords, orderVersion: number): SavedHistoryView {
  if (records.Sessions.length === 0) return { status: 'none' };
  if (records.POVersion !== orderVersion) return { status: 'stale' };
  const current = records.Sessions.find((record) => record.Session.Active) ?? records.Sessions[0];
  return { status: 'ready', current, previous: records.Sessions.filter((record) => record !== current) };
}

export function savedFilter(value: string): SavedFilter {
  return value === 'resolved' ? 'resolved' : 'all';
}

// ---------- Values, times and actors ----------

function basisText(basis: Record<string, unknown>): string {
  const parts = [basis.TaxZone, basis.TaxType, basis.ServiceCategory].filter((part) => typeof part === 'string' && part !== '');
  return parts.length > 0 ? parts.join(' · ') : '(no basis recorded)';
}

export function reconciliationValueText(value: unknown, field: string, currency?: CurrencyRow | null): string {
  if (value === null || value === undefined) return '(empty)';
  if (typeof value === 'number') {
    if (field === 'header:discountPercent') return `${value}%`;
    if (field === 'line:quantity') return formatQuantityScaled(value);
    if (field === 'line:unitPrice' && currency) return formatMoney(currency, value);
    return String(value);
  }
  if (typeof value === 'string') return value === '' ? '(empty)' : value;
  if (typeof value === 'object') {
    const record = value as Record<string, unknown>;
    if ('TaxZone' in record) return basisText(record);
    if ('Enabled' in record) return record.Enabled ? `${record.Percent ?? 0}%` : 'No discount';
  }
  return JSON.stringify(value);
}

/** The tax basis an item carries as text, or '' without one. */
export function taxBasisText(value: unknown): string {
  return value !== null && typeof value === 'object' && 'TaxZone' in value ? basisText(value as Record<string, unknown>) : '';
}

// On the company's clock with its zone named, whatever the desktop's zone: the day is then the one
// the order's other dates and its paper carry.
const timeFormat = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', timeZone: 'Asia/Jakarta' });

export function formatReconciliationTime(text: string | null | undefined): string {
  if (!text) return '';
  const time = Date.parse(text);
  return Number.isNaN(time) ? '' : `${timeFormat.format(time)} WIB`;
}

export function actorText(id: number, actorNameFor: (id: number) => string | null | undefined): string {
  const name = actorNameFor(id);
  if (name) return name;
  return id > 0 ? `User #${id}` : '';
}

// ---------- Session history entries ----------

export function savedSourceLabel(session: ReconciliationSession, order: backend.PurchaseOrderDTO): string {
  const own = session.SourceQuotationID === order.QuotationID && session.SourceRevision === order.SourceRevision;
  if (own && (order.QuoteNumber ?? '') !== '') return `QT-${order.QuoteNumber} · revision ${session.SourceRevision}`;
  return `Quotation ${session.SourceQuotationID} · revision ${session.SourceRevision}`;
}

export const resolvedCount = (session: ReconciliationSession) => session.Items.filter((item) => item.Status === 'resolved').length;

export function historyEntryFirstLine(record: SavedSessionRecord): string {
  const s = record.Session;
  const time = s.CreatedAt || s.UpdatedAt;
  const when = time ? ` · ${formatServiceTimestamp(time)}` : '';
  return `Revision ${s.SourceRevision} · ${resolvedCount(s)} resolved${when}`;
}

export function historyEntrySecondLine(record: SavedSessionRecord, history: readonly backend.PurchaseOrderCorrectionDTO[]): string {
  const s = record.Session;
  const g = record.Generation;
  const repair =
    record.RepairCorrectionID === null
      ? null
      : history.find((entry) => entry.ID === record.RepairCorrectionID && entry.Kind === 'source_repair')?.Repair;
  if (repair) {
    return `Source repaired · Quotation ${repair.PreviousQuoteNumber} rev ${repair.PreviousSourceRevision} → Quotation ${repair.NewQuoteNumber} rev ${repair.NewSourceRevision} · generation ${g}`;
  }
  if (!record.SourceAvailable) return `Source deleted · Quotation ${s.SourceQuotationID} · revision ${s.SourceRevision} · generation ${g}`;
  if (record.RepairCorrectionID === null) return `Quotation ${s.SourceQuotationID} · generation ${g}`;
  return `Source repaired · details in correction history · generation ${g}`;
}
