// The saved record's cards above its lines: what it is and what may be done with it, its
// confirmation number, and the details recorded with it.
import type { RefObject } from 'react';
import type { backend } from '../../../bindings/models';
import { Badge, Button, Card, Notice, SectionHeader } from '../../../components';
import { awaitsConfirmationNumber, confirmationNumberLabel, confirmationNumberOf } from '../record-text';
import { repairActionLabel, sourceDescription } from './saved-record';
import type { SavedRecord } from './use-saved-record';

interface RecordHeadingProps {
  order: backend.PurchaseOrderDTO;
  heading: RefObject<HTMLHeadingElement | null>;
  repairButton: RefObject<HTMLSpanElement | null>;
  pdfAttached: boolean;
  pdfKnown: boolean;
  onCorrect?: () => void;
  offerRepair: boolean;
  onRepairSource?: () => void;
}

export function RecordHeading({ order, heading, repairButton, pdfAttached, pdfKnown, onCorrect, offerRepair, onRepairSource }: RecordHeadingProps) {
  const sourceMissing = order.SourceMissing === true;
  const pdfBadge = pdfAttached ? 'PDF attached' : pdfKnown || order.PdfAbsentConfirmed ? 'PDF pending' : null;
  return (
    <>
      <header>
        <p className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">
          Purchase Order <span className="text-ink-400">Saved record {order.ID}</span>
        </p>
        <h1 ref={heading} tabIndex={-1} className="text-title font-semibold text-ink-950 outline-none">
          {order.PONumber}
        </h1>
        <p className="text-small text-ink-600">
          {order.CustomerName} · {sourceDescription(order)} · {(order.Currency ?? '').toUpperCase()}
        </p>
      </header>

      <div className="flex flex-wrap items-center gap-2">
        <Badge tone="success">Saved</Badge>
        {pdfBadge !== null && <Badge tone={pdfAttached ? 'success' : 'neutral'}>{pdfBadge}</Badge>}
        {sourceMissing && <Badge tone="danger">Source missing</Badge>}
        <div className="ml-auto flex flex-wrap items-center gap-2">
          {onCorrect && !sourceMissing && (
            <Button size="sm" onClick={onCorrect}>
              Correct values
            </Button>
          )}
          {offerRepair && (
            <span ref={repairButton} className="contents">
              <Button size="sm" onClick={onRepairSource}>
                {repairActionLabel(order)}
              </Button>
            </span>
          )}
        </div>
      </div>
      {onCorrect && !sourceMissing && (
        <p className="text-caption text-ink-500">
          Correct values edits PO values only. Attaching, replacing or removing the customer PO PDF does not need a correction.
        </p>
      )}

      <Notice tone="info">Finalized entry data for later documents. This is not a business approval.</Notice>
      {sourceMissing && (
        <div>
          <Notice tone="danger">
            Source missing. The quotation this purchase order followed was permanently deleted. The purchase order, its recorded values and its customer PO PDF are
            kept. No new Delivery Order or Invoice can be created from this purchase order until the source is linked. This release does not create Delivery Orders
            or Invoices.
          </Notice>
          <p className="mt-1 text-caption text-ink-500">
            {offerRepair
              ? 'Link a quotation to repair the source; the values above stay the starting point and the difference review is repeated.'
              : 'An administrator can link a quotation to repair the source.'}
          </p>
        </div>
      )}
      <Notice tone="info">
        Corrections and the customer PO PDF are separate. A correction needs a reason and keeps the values it replaces in the correction history; only a correction
        changes a PO value. The customer PO PDF keeps its own versions: attach, replace or remove it beside the confirmation number and no correction is created. The
        customer, quotation link, currency and confirmation number stay protected. An admin can repair a wrong source link; that repeats the difference review and is
        recorded with the old and new source.
      </Notice>
    </>
  );
}

export function ConfirmationNumberCard({ record }: { record: SavedRecord }) {
  const { order, assigning, assign, copy, copyNotice, assignError } = record;
  const number = confirmationNumberOf(order);
  return (
    <Card className="p-5">
      <SectionHeader title="Confirmation number" hint="Customer-system reference" />
      <div className="flex flex-wrap items-center gap-3">
        <p className="font-mono text-lead text-ink-950" data-testid="confirmation-number">
          {confirmationNumberLabel(order)}
        </p>
        {number === '' && awaitsConfirmationNumber(order) && (
          <Button variant="primary" size="sm" disabled={assigning} onClick={assign}>
            {assigning ? 'Assigning…' : 'Assign confirmation number'}
          </Button>
        )}
        {number !== '' && (
          <Button size="sm" aria-label="Copy confirmation number" onClick={copy}>
            Copy
          </Button>
        )}
      </div>
      <p className="mt-3 text-small text-ink-600">
        This number is a reference for manual submission to the customer system. Kivo does not submit it, and this record is not marked as submitted. Send it to
        the customer with the customer PO PDF: attach or replace that PDF beside this number, and no correction is created. Once assigned, the number is fixed: it
        cannot be edited, cleared or regenerated.
      </p>
      {order.ConfirmationWarn && (
        <Notice tone="info" className="mt-3">
          Confirmation sequence warning: this customer's cycle has reached the 8,000 warning threshold. Numbers keep issuing; past 9,999 the sequence widens to
          five digits instead of wrapping.
        </Notice>
      )}
      {copyNotice !== null && (
        <p role="status" className="mt-2 text-small text-ink-700">
          {copyNotice}
        </p>
      )}
      {assignError !== null && (
        <Notice tone="danger" className="mt-2">
          {assignError}
        </Notice>
      )}
    </Card>
  );
}

export function RecordedDetailsCard({ order }: { order: backend.PurchaseOrderDTO }) {
  const contact = [order.ContactEmail, order.ContactPhone].filter((part) => (part ?? '').trim() !== '').join(' · ');
  const orDash = (text: string | null | undefined) => ((text ?? '').trim() === '' ? '—' : (text as string));
  return (
    <Card className="p-5">
      <SectionHeader title="Recorded details" hint="Snapshots kept as entered" />
      <dl className="grid gap-x-4 gap-y-2 text-small sm:grid-cols-2">
        {(
          [
            ['Customer', orDash(order.CustomerName)],
            ['Customer PO date', orDash(order.PODate)],
            ['Received date', orDash(order.ReceivedDate)],
            ['Requested delivery', orDash(order.RequestedDeliveryDate)],
            ['Payment terms', orDash(order.PaymentTerms)],
            ['Incoterms', orDash(order.Incoterms)],
            ['Billing address', orDash(order.BillingAddress)],
            ['Delivery address', orDash(order.DeliveryAddress)],
            ['Contact', contact === '' ? '—' : contact],
            ['Ship-to code', orDash(order.ShipToCode)],
          ] as [string, string][]
        ).map(([label, value]) => (
          <div key={label}>
            <dt className="text-caption text-ink-500">{label}</dt>
            <dd className="whitespace-pre-line break-words text-ink-900">{value}</dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}
