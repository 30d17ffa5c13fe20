// A purchase order after Final Save: the read-only record with its confirmation number,
// customer PO PDF, recorded details, lines, totals and correction history, and its
// retained reconciliation beside it (a rail on wide screens, a sheet on narrow ones).
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import { AssignPurchaseOrderConfirmationNumber, GetPurchaseOrderHistory } from '../../../bindings/quotation';
import { Badge, Button, Card, Notice, SectionHeader } from '../../../components';
import { errorText } from '../../../lib/error-text';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import { CustomerPoDocumentCard } from '../document';
import { CorrectionHistoryCard } from './correction-history-card';
import { orderToEditorState, type PurchaseOrderEditorLine } from '../editor/editor-state';
import { awaitsConfirmationNumber, confirmationNumberLabel, confirmationNumberOf } from '../record-text';
import { ReconciliationToggle, SavedReconciliationPane, useSavedReconciliationHistory, type SavedReconciliationTransport } from './saved-reconciliation-pane';
import type { SavedSessionRecords } from './saved-reconciliation';
import {
  groupRecordLines,
  lineMatchLabel,
  lineNetMinor,
  recordGroupTitle,
  repairActionLabel,
  savedRecordTotals,
  sourceDescription,
  type SavedRecordTotals,
} from './saved-record';

type DocumentState = backend.PurchaseOrderDocumentStateDTO;

export type RepairReturn = { kind: 'repaired'; revision: number } | { kind: 'cancelled' };

export interface SavedPurchaseOrderViewProps {
  order: backend.PurchaseOrderDTO;
  currency: CurrencyRow;
  onBack: () => void;
  onCorrect?: () => void;
  canRepairSource?: boolean;
  onRepairSource?: () => void;
  onAssigned?: (order: backend.PurchaseOrderDTO) => void;
  documentInitialState?: DocumentState | null;
  onDocumentStateChange?: (state: DocumentState) => void;
  historyInitial?: backend.PurchaseOrderCorrectionDTO[] | null;
  historyInitialError?: string | null;
  reconciliationInitial?: backend.POReconciliationSessions | SavedSessionRecords | null;
  reconciliationInitialError?: string | null;
  reconciliationInitialSelection?: number | null;
  reconciliationTransport?: SavedReconciliationTransport;
  actorId?: number;
  actorName?: string;
  onReload?: () => void;
  repairReturn?: RepairReturn | null;
  onRepairReturnHandled?: () => void;
  /** Draws the totals; the stored figures are shown plainly without it. */
  renderTotals?: (args: SavedTotalsArgs) => ReactNode;
}

export interface SavedTotalsArgs {
  totals: SavedRecordTotals;
  currency: CurrencyRow;
  ppnBps: number;
  printedTotals: { subtotalMinor: number; discountMinor: number; ppnMinor: number; grandTotalMinor: number };
  sourceRevision: number;
}

const wideQuery = '(min-width: 1024px)';
const narrowWindow = '(max-width: 1023px)';

function mediaMatches(query: string, fallback: boolean): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(query).matches : fallback;
}

function useWideScreen(): boolean {
  const [wide, setWide] = useState(() => mediaMatches(wideQuery, true));
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(wideQuery);
    const onChange = () => setWide(list.matches);
    onChange();
    list.addEventListener?.('change', onChange);
    return () => list.removeEventListener?.('change', onChange);
  }, []);
  return wide;
}

const copyFailed = 'The confirmation number could not be copied. Select it and copy it manually.';

function PlainTotals({ totals, currency, ppnBps }: SavedTotalsArgs) {
  const money = (value: bigint | null) => (value === null ? 'Above the exact display range' : formatMoney(currency, Number(value)));
  const rows: [string, string][] = [
    ['Line totals', money(totals.grossMinor)],
    ...(totals.rowDiscountMinor === null || totals.rowDiscountMinor > 0n ? [['Row discounts', totals.rowDiscountMinor === null ? money(null) : `-${money(totals.rowDiscountMinor)}`] as [string, string]] : []),
    ['Subtotal', money(totals.subtotalMinor)],
    [`PPN (${(ppnBps / 100).toLocaleString('id-ID', { maximumFractionDigits: 2 })}%)`, money(totals.ppnMinor)],
    ['Grand total', money(totals.grandTotalMinor)],
  ];
  return (
    <Card className="p-5" data-tutorial="po-totals">
      <SectionHeader title="Totals" />
      <dl className="flex flex-col gap-1 text-small">
        {rows.map(([label, value]) => (
          <div key={label} className="flex justify-between gap-3">
            <dt className="text-ink-600">{label}</dt>
            <dd className="tnum text-ink-900">{value}</dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}

function discountCell(line: PurchaseOrderEditorLine): string {
  return line.discountEnabled ? `${line.discountPercent}%` : '—';
}

function RecordLines({ order, lines, currency, wide }: { order: backend.PurchaseOrderDTO; lines: PurchaseOrderEditorLine[]; currency: CurrencyRow; wide: boolean }) {
  const groups = groupRecordLines(lines);
  const money = (minor: number) => formatMoney(currency, minor);
  const groupTotal = (g: ReturnType<typeof groupRecordLines>[number]) => g.lines.reduce((sum, { index }) => sum + lineNetMinor(order, index), 0);

  if (!wide) {
    return (
      <ol className="flex flex-col gap-2" aria-label="Saved purchase order lines">
        {groups.map((group, gi) => {
          const n = gi + 1;
          if (group.groupKey === '') {
            const { line, index } = group.lines[0];
            return (
              <li key={group.key} className="rounded-lg border border-rule bg-white px-3 py-2.5 text-small">
                <RecordLineDetails line={line} label={`Line ${n} · ${lineMatchLabel(line)}`} total={money(lineNetMinor(order, index))} />
              </li>
            );
          }
          const count = group.lines.length;
          return (
            <li key={group.key} className="rounded-lg border border-rule bg-white px-3 py-2.5 text-small">
              <div className="flex justify-between gap-2">
                <p className="font-medium text-ink-900">{recordGroupTitle(group)}</p>
                <p className="tnum text-ink-900">{money(groupTotal(group))}</p>
              </div>
              <p className="text-caption text-ink-500">
                Line {n} · {count} {count === 1 ? 'sub-item' : 'sub-items'}
              </p>
              <ol className="mt-2 flex flex-col gap-2 pl-4">
                {group.lines.map(({ line, index }, li) => (
                  <li key={line.key}>
                    <RecordLineDetails line={line} label={`Line ${n}.${li + 1} · ${lineMatchLabel(line)}`} total={money(lineNetMinor(order, index))} />
                  </li>
                ))}
              </ol>
            </li>
          );
        })}
      </ol>
    );
  }

  return (
    <div className="overflow-x-auto">
      <table className="w-full border-collapse text-small">
        <caption className="sr-only">Saved purchase order lines</caption>
        <thead>
          <tr className="text-left text-caption text-ink-500">
            {['Line', 'Description', 'Match', 'Quantity', 'Unit price', 'Discount', 'Line total'].map((h) => (
              <th key={h} scope="col" className="px-2 py-1.5 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {groups.flatMap((group, gi) => {
            const n = gi + 1;
            if (group.groupKey === '') {
              const { line, index } = group.lines[0];
              return [<LineRow key={group.key} number={String(n)} line={line} total={money(lineNetMinor(order, index))} />];
            }
            const first = group.lines[0].line.quotationItemNo;
            return [
              <tr key={group.key} className="border-t border-rule align-top">
                <td className="px-2 py-1.5 tnum">{n}</td>
                <td className="px-2 py-1.5 font-medium text-ink-900">
                  {recordGroupTitle(group)}{' '}
                  <span className="text-caption text-ink-500">
                    {group.lines.length} {group.lines.length === 1 ? 'sub-item' : 'sub-items'}
                  </span>
                </td>
                <td className="px-2 py-1.5">{first === null || first === undefined ? 'Split line' : `Quotation ${first}`}</td>
                <td className="px-2 py-1.5">—</td>
                <td className="px-2 py-1.5">—</td>
                <td className="px-2 py-1.5">—</td>
                <td className="px-2 py-1.5 tnum">{money(groupTotal(group))}</td>
              </tr>,
              ...group.lines.map(({ line, index }, li) => (
                <LineRow key={`${group.key}-${line.key}`} number={`${n}.${li + 1}`} line={line} total={money(lineNetMinor(order, index))} indented />
              )),
            ];
          })}
        </tbody>
      </table>
    </div>
  );
}

function LineRow({ number, line, total, indented = false }: { number: string; line: PurchaseOrderEditorLine; total: string; indented?: boolean }) {
  return (
    <tr className="border-t border-rule align-top">
      <td className={indented ? 'pl-6 py-1.5 tnum' : 'px-2 py-1.5 tnum'}>{number}</td>
      <td className="px-2 py-1.5">
        <span className="text-ink-900">{line.description || '—'}</span>
        {line.descriptionLines.map((text, i) => (
          <span key={i} className="block text-caption text-ink-500">
            — {text || '—'}
          </span>
        ))}
      </td>
      <td className="px-2 py-1.5">{lineMatchLabel(line)}</td>
      <td className="px-2 py-1.5 tnum">
        {line.quantity} {line.uom}
      </td>
      <td className="px-2 py-1.5 tnum">{line.unitPrice}</td>
      <td className="px-2 py-1.5 tnum">{discountCell(line)}</td>
      <td className="px-2 py-1.5 tnum">{total}</td>
    </tr>
  );
}

function RecordLineDetails({ line, label, total }: { line: PurchaseOrderEditorLine; label: string; total: string }) {
  return (
    <>
      <div className="flex justify-between gap-2">
        <p className="font-medium text-ink-900">{line.description || '—'}</p>
        <p className="tnum text-ink-900">{total}</p>
      </div>
      <p className="text-caption text-ink-500">{label}</p>
      {line.descriptionLines.map((text, i) => (
        <p key={i} className="text-caption text-ink-500">
          — {text || '—'}
        </p>
      ))}
      <dl className="mt-1 grid grid-cols-3 gap-2 text-caption">
        <div>
          <dt className="text-ink-500">Quantity</dt>
          <dd className="tnum text-ink-900">
            {line.quantity} {line.uom}
          </dd>
        </div>
        <div>
          <dt className="text-ink-500">Unit price</dt>
          <dd className="tnum text-ink-900">{line.unitPrice}</dd>
        </div>
        <div>
          <dt className="text-ink-500">Discount</dt>
          <dd className="tnum text-ink-900">{discountCell(line)}</dd>
        </div>
      </dl>
    </>
  );
}

export function SavedPurchaseOrderView(props: SavedPurchaseOrderViewProps) {
  const { order: given, currency, onBack, onCorrect, canRepairSource = false, onRepairSource, onAssigned, onDocumentStateChange } = props;
  const [assigned, setAssigned] = useState<backend.PurchaseOrderDTO | null>(null);
  const order = assigned !== null && assigned.ID === given.ID && (assigned.Version ?? 0) >= (given.Version ?? 0) ? assigned : given;
  const [assigning, setAssigning] = useState(false);
  const [assignError, setAssignError] = useState<string | null>(null);
  const [copyNotice, setCopyNotice] = useState<string | null>(null);

  const [history, setHistory] = useState<backend.PurchaseOrderCorrectionDTO[]>(props.historyInitial ?? []);
  const [historyLoading, setHistoryLoading] = useState(!props.historyInitial);
  const [historyError, setHistoryError] = useState<string | null>(props.historyInitial ? (props.historyInitialError ?? null) : null);
  const historyRun = useRef(0);

  const [pdfKnown, setPdfKnown] = useState(Boolean(props.documentInitialState));
  const [pdfAttached, setPdfAttached] = useState(Boolean(props.documentInitialState?.Document));
  const [sheetOpen, setSheetOpen] = useState(false);
  const wide = useWideScreen();

  const heading = useRef<HTMLHeadingElement>(null);
  const toggle = useRef<HTMLDivElement>(null);
  const repairButton = useRef<HTMLSpanElement>(null);
  const sheetWasOpen = useRef(false);
  const handledReturn = useRef<RepairReturn | null>(null);

  const reconciliation = useSavedReconciliationHistory({
    orderId: order.ID,
    orderVersion: order.Version,
    initial: props.reconciliationInitial,
    initialError: props.reconciliationInitialError ?? null,
    initialSelection: props.reconciliationInitialSelection ?? null,
    transport: props.reconciliationTransport,
  });

  // History follows the order's id and version; an older run's answer is dropped.
  const historyGiven = Boolean(props.historyInitial);
  useEffect(() => {
    if (historyGiven) {
      setHistory(props.historyInitial ?? []);
      setHistoryError(props.historyInitialError ?? null);
      setHistoryLoading(false);
      return;
    }
    const mine = ++historyRun.current;
    setHistoryLoading(true);
    setHistoryError(null);
    GetPurchaseOrderHistory(order.ID).then(
      (entries) => {
        if (mine !== historyRun.current) return;
        setHistory(entries ?? []);
        setHistoryLoading(false);
      },
      (failure) => {
        if (mine !== historyRun.current) return;
        setHistory([]);
        setHistoryError(errorText(failure, 'The purchase order history could not be loaded.'));
        setHistoryLoading(false);
      },
    );
  }, [historyGiven, props.historyInitial, props.historyInitialError, order.ID, order.Version]);

  // Focus on arrival: the page heading, unless a repair flow is handing the view back.
  useEffect(() => {
    if (!props.repairReturn) heading.current?.focus();
    // Only on arrival.
  }, []);

  useEffect(() => {
    const ret = props.repairReturn;
    if (!ret || handledReturn.current === ret) return;
    handledReturn.current = ret;
    if (ret.kind === 'repaired') {
      if (mediaMatches(narrowWindow, false)) toggle.current?.querySelector('button')?.focus();
      else document.getElementById('saved-rail-pane-heading')?.focus();
      reconciliation.announce(`Source repaired. Showing saved session revision ${ret.revision}.`);
    } else {
      repairButton.current?.querySelector('button')?.focus();
    }
    props.onRepairReturnHandled?.();
  });

  useEffect(() => {
    if (sheetOpen) {
      sheetWasOpen.current = true;
      document.getElementById('saved-sheet-pane-heading')?.focus();
    } else if (sheetWasOpen.current) {
      sheetWasOpen.current = false;
      toggle.current?.querySelector('button')?.focus();
    }
  }, [sheetOpen]);

  const assign = useCallback(async () => {
    setAssigning(true);
    setAssignError(null);
    setCopyNotice(null);
    try {
      const next = await AssignPurchaseOrderConfirmationNumber(order.ID);
      setAssigned(next);
      onAssigned?.(next);
    } catch (failure) {
      setAssignError(errorText(failure, 'The confirmation number could not be assigned.'));
    } finally {
      setAssigning(false);
    }
  }, [order.ID, onAssigned]);

  const copy = useCallback(async () => {
    try {
      if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
      await navigator.clipboard.writeText(confirmationNumberOf(order));
      setCopyNotice('Confirmation number copied.');
    } catch {
      setCopyNotice(copyFailed);
    }
  }, [order]);

  const editorForm = useMemo(() => orderToEditorState(order, currency), [order, currency]);
  const totalsArgs: SavedTotalsArgs = {
    totals: savedRecordTotals(order),
    currency,
    ppnBps: order.PpnBps ?? 0,
    printedTotals: editorForm.printedTotals,
    sourceRevision: order.SourceRevision ?? 0,
  };
  const actorNameFor = (id: number) => (id === props.actorId && (props.actorName ?? '') !== '' ? props.actorName : null);
  const number = confirmationNumberOf(order);
  const sourceMissing = order.SourceMissing === true;
  const offerRepair = canRepairSource && onRepairSource !== undefined;
  const pdfBadge = pdfAttached ? 'PDF attached' : pdfKnown || order.PdfAbsentConfirmed ? 'PDF pending' : null;
  const contact = [order.ContactEmail, order.ContactPhone].filter((part) => (part ?? '').trim() !== '').join(' · ');
  const orDash = (text: string | null | undefined) => ((text ?? '').trim() === '' ? '—' : (text as string));

  const pane = (prefix: string, takesFocus: boolean, fillHeight: boolean) => (
    <SavedReconciliationPane
      idPrefix={prefix}
      state={reconciliation}
      order={order}
      history={history}
      currency={currency}
      actorNameFor={actorNameFor}
      onReload={props.onReload}
      takesFocus={takesFocus}
      fillHeight={fillHeight}
    />
  );

  const onSheetKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      setSheetOpen(false);
    }
  };

  return (
    <div className="relative">
      {wide && (
        <a href="#saved-rail-pane-heading" className="skip-link">
          Skip to reconciliation
        </a>
      )}
      {!wide && (
        <div ref={toggle}>
          <ReconciliationToggle status={reconciliation.status} resolvedCount={reconciliation.counts.resolved} open={sheetOpen} onOpen={() => setSheetOpen(true)} />
        </div>
      )}
      <div className="grid gap-6 xl:grid-cols-editor">
        <div className="flex min-w-0 flex-col gap-5" inert={sheetOpen || undefined}>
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

          <div className="grid gap-4 lg:grid-cols-2">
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
            <CustomerPoDocumentCard
              purchaseOrderId={order.ID}
              initialState={props.documentInitialState ?? null}
              absenceConfirmed={order.PdfAbsentConfirmed}
              savedRecord
              onStateChange={(state) => {
                setPdfKnown(true);
                setPdfAttached(Boolean(state.Document));
                onDocumentStateChange?.(state);
              }}
            />
          </div>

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

          <Card className="p-5">
            <SectionHeader title="Lines" />
            <RecordLines order={order} lines={editorForm.lines} currency={currency} wide={wide} />
          </Card>

          {props.renderTotals ? props.renderTotals(totalsArgs) : <PlainTotals {...totalsArgs} />}
          <CorrectionHistoryCard entries={history} currency={currency} loading={historyLoading} error={historyError} />
          <div>
            <Button onClick={onBack}>Back to archive</Button>
          </div>
        </div>

        {wide && (
          <aside aria-label="Reconciliation" className="xl:sticky xl:top-20">
            <Card className="p-5">{pane('saved-rail', !sheetOpen, false)}</Card>
          </aside>
        )}
      </div>

      {sheetOpen && !wide && (
        <div role="region" aria-label="Reconciliation" onKeyDown={onSheetKey} className="fixed inset-0 z-40 overflow-y-auto bg-paper px-4 py-6 animate-sheet-in">
          <div className="mb-3 flex justify-end">
            <Button size="sm" aria-label="Close reconciliation" onClick={() => setSheetOpen(false)}>
              Close
            </Button>
          </div>
          {pane('saved-sheet', true, true)}
        </div>
      )}

      <div aria-live="polite" className="sr-only">
        {reconciliation.announcement}
      </div>
    </div>
  );
}
