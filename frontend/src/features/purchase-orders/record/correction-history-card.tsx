// The correction snapshots of a purchase order, newest first as the service returns them,
// each with the values it replaced.
import type { backend } from '../../../bindings/models';
import { Badge, Card, Notice, SectionHeader } from '../../../components';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import { formatQuantityScaled } from '../numbers';
import { documentSnapshotText, historyKindLabel } from '../record-text';
import { historyTimeLabel, repairChoiceLabel, sourceRepairSummary } from './saved-record';

export interface CorrectionHistoryCardProps {
  entries: readonly backend.PurchaseOrderCorrectionDTO[];
  currency: CurrencyRow;
  loading?: boolean;
  error?: string | null;
  expandPreviousValues?: boolean;
}

const orDash = (text: string | null | undefined) => ((text ?? '').trim() === '' ? '—' : (text as string));

function Fields({ title, rows }: { title: string; rows: [string, string][] }) {
  return (
    <div>
      <h4 className="mb-1 text-caption font-medium uppercase text-ink-500">{title}</h4>
      <dl className="grid gap-1 text-small sm:grid-cols-[160px_1fr]">
        {rows.map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-ink-500">{label}</dt>
            <dd className="break-words text-ink-900">{value}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

function PreviousValues({ entry, currency, open }: { entry: backend.PurchaseOrderCorrectionDTO; currency: CurrencyRow; open: boolean }) {
  const money = (minor: number) => formatMoney(currency, minor ?? 0);
  return (
    <details open={open} className="mt-2">
      <summary className="cursor-pointer text-small font-medium text-ink-700">Previous values</summary>
      <div className="mt-2 flex flex-col gap-3">
        <Fields
          title="Identity"
          rows={[
            ['Quote number', orDash(entry.QuoteNumber)],
            ['Customer', orDash(entry.CustomerName)],
            ['Source revision', entry.SourceMissing ? 'Source missing' : String(entry.SourceRevision ?? '—')],
            ['State', orDash(entry.State)],
            ['Currency', orDash(entry.Currency)],
            ['Tax zone', orDash(entry.TaxZone)],
            ['Tax category', orDash(entry.TaxCategory)],
            ['Customer PO number', orDash(entry.PONumber)],
          ]}
        />
        <Fields
          title="Addresses and contact"
          rows={[
            ['Billing address', orDash(entry.BillingAddress)],
            ['Delivery address', orDash(entry.DeliveryAddress)],
            ['Ship-to code', orDash(entry.ShipToCode)],
            ['Contact email', orDash(entry.ContactEmail)],
            ['Contact phone', orDash(entry.ContactPhone)],
          ]}
        />
        <Fields
          title="Dates and terms"
          rows={[
            ['PO date', orDash(entry.PODate)],
            ['Received date', orDash(entry.ReceivedDate)],
            ['Requested delivery date', orDash(entry.RequestedDeliveryDate)],
            ['Payment terms', orDash(entry.PaymentTerms)],
            ['Incoterms', orDash(entry.Incoterms)],
          ]}
        />
        <div>
          <h4 className="mb-1 text-caption font-medium uppercase text-ink-500">Lines</h4>
          <div className="overflow-x-auto">
            <table className="w-full border-collapse text-small">
              <caption className="sr-only">Lines replaced by this correction</caption>
              <thead>
                <tr className="text-left text-caption text-ink-500">
                  {['Line', 'Description', 'Quantity', 'UoM', 'Unit price', 'Discount', 'Line total'].map((h) => (
                    <th key={h} scope="col" className="px-2 py-1 font-medium">
                      {h}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {(entry.Items ?? []).map((item, i) => (
                  <tr key={i} className="border-t border-rule align-top">
                    <td className="px-2 py-1 tnum">{item.LineNumber}</td>
                    <td className="px-2 py-1">{orDash(item.Description)}</td>
                    <td className="px-2 py-1 tnum">{formatQuantityScaled(item.QuantityScaled)}</td>
                    <td className="px-2 py-1">{orDash(item.UoM)}</td>
                    <td className="px-2 py-1 tnum">{money(item.UnitPriceMinor)}</td>
                    <td className="px-2 py-1 tnum">{(item.DiscountMinor ?? 0) === 0 ? '—' : `-${money(item.DiscountMinor)}`}</td>
                    <td className="px-2 py-1 tnum">{money(item.NetMinor)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </div>
        <Fields
          title="Totals"
          rows={[
            ['Subtotal', money(entry.SubtotalMinor)],
            [`PPN (${entry.PpnBps ?? 0} bps)`, money(entry.PpnMinor)],
            ['Grand total', money(entry.GrandTotalMinor)],
          ]}
        />
      </div>
    </details>
  );
}

export function CorrectionHistoryCard({ entries, currency, loading = false, error = null, expandPreviousValues = false }: CorrectionHistoryCardProps) {
  const hint = entries.length === 0 ? 'Nothing recorded yet' : `${entries.length} ${entries.length === 1 ? 'snapshot' : 'snapshots'}`;
  return (
    <Card className="p-5" data-po-history="">
      <SectionHeader title="Correction history" hint={hint} />
      {loading && <p role="status" className="text-small text-ink-600">Loading the correction history…</p>}
      {error !== null && <Notice tone="danger">{error}</Notice>}
      {!loading && error === null && entries.length === 0 && (
        <p className="text-small text-ink-600">No corrections have been recorded for this purchase order.</p>
      )}
      <ol className="flex flex-col gap-3">
        {entries.map((entry) => (
          <li key={entry.UUID || `${entry.PreviousVersion}-${entry.ResultingVersion}`} className="rounded-lg border border-rule px-4 py-3">
            <div className="flex flex-wrap items-center gap-2">
              <Badge tone={entry.Kind === 'draft_overwrite' ? 'neutral' : 'accent'}>{historyKindLabel(entry.Kind)}</Badge>
              <span className="text-small font-medium text-ink-900 tnum">
                Version {entry.PreviousVersion} → {entry.ResultingVersion}
              </span>
            </div>
            <p className="mt-1 text-caption text-ink-500">
              {(entry.ActorName ?? '').trim() || 'Unknown staff member'} · {historyTimeLabel(entry.CreatedAt)}
            </p>
            {(entry.Reason ?? '') !== '' && <p className="mt-1 text-small text-ink-700">Reason: {entry.Reason}</p>}
            {entry.Kind === 'source_repair' && entry.Repair && (
              <div className="mt-1 text-small text-ink-700">
                <p>{sourceRepairSummary(entry.Repair)}</p>
                {(entry.Repair.Decisions ?? []).length === 0 ? (
                  <p>Every compared value matched the new revision.</p>
                ) : (
                  <ul className="pl-4 list-disc">
                    {(entry.Repair.Decisions ?? []).map((d) => (
                      <li key={d.Key}>
                        {d.Key} — {repairChoiceLabel(d.Choice)}
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            )}
            <p className="mt-1 text-caption text-ink-500">Customer PO PDF: {documentSnapshotText(entry.Attachment)}</p>
            <PreviousValues entry={entry} currency={currency} open={expandPreviousValues} />
          </li>
        ))}
      </ol>
    </Card>
  );
}
