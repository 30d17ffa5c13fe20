import { useEffect, useRef, useState, type ReactNode } from 'react';
import { GetCurrencyCatalogue } from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { GetQuotationRevision } from '../../bindings/quotation';
import { Badge, Button, Card, IconChevronDown, Select, cx, useToast } from '../../components';
import { errorText, failureText } from '../../lib/error-text';
import { withCurrencySymbol, type CurrencyRow } from '../../lib/money';
import {
  createFailureMessage,
  detailTotals,
  purchaseOrderControl,
  quantityText,
  revisionChoices,
  unitAfterMarginLines,
  type ActivePurchaseOrder,
  type Occupancy,
  type TotalsLine,
} from './detail-model';
import { padRevision } from '../../lib/revision';
import { builtInIDR, revisionOptionLabel, rowCurrency } from './format';
import { copyQuotationToClipboard } from './quotation-copy';
import { tableCellClass, tableHeadClass } from './screen-parts';
import { useCatalogue } from './use-catalogue';

export interface QuotationDetailPageProps {
  quotationID: number;
  /** The revision shown first. */
  revision: number;
  onBack: () => void;
  /** Starts the next revision from the shown one. */
  onEdit: (record: backend.ArchivedQuotation) => void;
  /** Creates a purchase-order draft from the revision and opens it; rejects with the service's error. Without it no purchase-order control is offered. */
  onCreatePurchaseOrder?: (quotationID: number, revision: number) => Promise<unknown>;
  onOpenPurchaseOrder?: (id: number) => void;
  /** The quotation's active purchase order; without it the quotation counts as having none. */
  loadOccupancy?: (quotationID: number) => Promise<ActivePurchaseOrder | null>;
  currency?: CurrencyRow;
  /** The currency catalogue when the caller already holds it; otherwise the screen asks for it once. */
  catalogue?: readonly CurrencyRow[] | null;
  /** Draws the stored note; without it the note's text is shown as written. */
  renderNote?: (source: string) => ReactNode;
}

const loadFailedText = "We couldn't load this quotation. Return to the archive and try again.";

function frameHeight(): number {
  const h = typeof window === 'undefined' ? 820 : window.innerHeight * 0.72;
  return Math.round(Math.max(420, Math.min(820, h)));
}

function useFrameHeight(): number {
  const [height, setHeight] = useState(frameHeight);
  useEffect(() => {
    const onResize = () => setHeight(frameHeight());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return height;
}

/** One archived quotation revision: its internal economics, its customer copy, and what can start from it. */
export function QuotationDetailPage({
  quotationID,
  revision,
  onBack,
  onEdit,
  onCreatePurchaseOrder,
  onOpenPurchaseOrder,
  loadOccupancy,
  currency = builtInIDR,
  catalogue: givenCatalogue,
  renderNote,
}: QuotationDetailPageProps) {
  const { pushToast } = useToast();
  const catalogue = useCatalogue(GetCurrencyCatalogue, givenCatalogue);
  const [target, setTarget] = useState({ quotationID, revision });
  const [active, setActive] = useState(revision);
  const [record, setRecord] = useState<backend.ArchivedQuotation | null>(null);
  const [loadedRevision, setLoadedRevision] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [occupancy, setOccupancy] = useState<Occupancy>('pending');
  const [creating, setCreating] = useState(false);
  const shown = useRef<{ record: backend.ArchivedQuotation | null; revision: number | null }>({ record: null, revision: null });
  shown.current = { record, revision: loadedRevision };
  const mounted = useRef(true);
  const height = useFrameHeight();

  // New properties start over from the revision they name.
  if (target.quotationID !== quotationID || target.revision !== revision) {
    setTarget({ quotationID, revision });
    setActive(revision);
    setRecord(null);
    setLoadedRevision(null);
    setLoading(true);
  }

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    setOccupancy(loadOccupancy ? 'pending' : null);
    if (!loadOccupancy) return;
    loadOccupancy(quotationID).then(
      (po) => live && setOccupancy(po ?? null),
      () => live && setOccupancy(null),
    );
    return () => {
      live = false;
    };
  }, [quotationID, loadOccupancy]);

  useEffect(() => {
    const now = shown.current;
    if (now.record !== null && now.record.ID === quotationID && now.revision === active) return;
    let live = true;
    setLoading(true);
    GetQuotationRevision(quotationID, active).then(
      (r) => {
        if (!live) return;
        setRecord(r);
        setLoadedRevision(active);
        setLoading(false);
      },
      () => {
        if (!live) return;
        setLoading(false);
        pushToast('error', failureText(loadFailedText));
        // Back to the revision still on screen, so the list and the page agree.
        const before = shown.current;
        if (before.record !== null && before.revision !== null && before.record.ID === quotationID) setActive(before.revision);
      },
    );
    return () => {
      live = false;
    };
  }, [quotationID, active, pushToast]);

  if (record === null) {
    if (loading) {
      return (
        <div role="status" aria-label="Loading quotation" className="flex flex-col gap-4">
          <div className="h-10 w-48 animate-pulse rounded-lg bg-paper-muted" />
          <div className="h-40 w-full animate-pulse rounded-xl bg-paper-muted" />
          <div className="h-40 w-full animate-pulse rounded-xl bg-paper-muted" />
        </div>
      );
    }
    return (
      <Card className="flex flex-col items-center gap-3 px-6 py-10 text-center">
        <h2 className="text-lead font-semibold text-ink-900">Quotation not found.</h2>
        <Button size="sm" onClick={onBack}>
          Return to archive
        </Button>
      </Card>
    );
  }

  const money = rowCurrency(catalogue, record.Currency, currency);
  const switching = loading || loadedRevision !== active || creating;
  const revisions = revisionChoices(record);
  const po = onCreatePurchaseOrder ? purchaseOrderControl(occupancy, switching) : null;
  const totals = detailTotals(money, record);
  const rev = padRevision(record.RevisionNumber);

  const createPurchaseOrder = async () => {
    if (!onCreatePurchaseOrder || loadedRevision !== active || creating) return;
    setCreating(true);
    try {
      await onCreatePurchaseOrder(record.ID, record.RevisionNumber);
    } catch (err) {
      let now: ActivePurchaseOrder | null = null;
      try {
        now = loadOccupancy ? ((await loadOccupancy(record.ID)) ?? null) : null;
      } catch {
        now = null;
      }
      if (!mounted.current) return;
      setOccupancy(now);
      pushToast('error', createFailureMessage(now, errorText(err, 'The purchase order could not be created.')));
    } finally {
      if (mounted.current) setCreating(false);
    }
  };

  return (
    <div aria-busy={loading} className={cx('flex flex-col gap-5 transition duration-150', loading && 'opacity-60')}>
      <header className="flex flex-col gap-3">
        <div>
          <Button size="xs" variant="ghost" className="-ml-2" leading={<IconChevronDown className="rotate-90" />} onClick={onBack}>
            Archive
          </Button>
        </div>
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-3">
              <h2 className="text-title font-semibold text-ink-950 tnum">{record.QuoteNumber}</h2>
              {revisions.length > 1 ? (
                <Select
                  value={active}
                  options={revisions.map((n, i) => ({ value: n, label: revisionOptionLabel(n, i) }))}
                  onChange={(n) => setActive(n)}
                  ariaLabel="Quotation revision"
                  className="w-[240px]"
                />
              ) : (
                <Badge tone="accent">Revision {rev}</Badge>
              )}
            </div>
            <p className="mt-1 text-small text-ink-500 break-words">
              {record.CustomerName} — {record.Subject}
            </p>
          </div>
          <div className="flex shrink-0 flex-wrap items-center gap-2">
            {po?.kind === 'create' && (
              <Button size="sm" disabled={po.disabled} onClick={() => void createPurchaseOrder()}>
                Create PO from this Quotation
              </Button>
            )}
            {po?.kind === 'open' && (
              <Button size="sm" onClick={() => onOpenPurchaseOrder?.(po.id)}>
                {po.label}
              </Button>
            )}
            <Button size="sm" disabled={switching} onClick={() => void copyQuotationToClipboard(record, navigator.clipboard, pushToast)}>
              Copy to clipboard
            </Button>
            <Button size="sm" variant="primary" onClick={() => onEdit(record)}>
              Edit revision {rev}
            </Button>
          </div>
        </div>
      </header>

      {renderNote ? renderNote(record.Note ?? '') : <PlainNote source={record.Note ?? ''} />}

      <Card className="p-5">
        <div className="mb-4 flex flex-wrap items-start justify-between gap-3">
          <div className="min-w-0 flex-1">
            <p className="text-caption font-medium uppercase tracking-[0.14em] text-internal-700">Internal record</p>
            <h3 className="mt-0.5 text-lead font-semibold text-ink-900">Line economics and totals</h3>
            <p className="mt-1 text-small text-ink-500">Retained for internal review. None of these values appear in the customer quotation.</p>
          </div>
          <Badge tone="internal">Internal only</Badge>
        </div>
        <div className="flex flex-wrap items-start gap-5">
          <div className="min-w-0 flex-1 basis-[560px] overflow-auto scroll-thin rounded-lg border border-rule">
            <table className="w-full border-collapse">
              <thead className="border-b border-rule bg-paper-subtle">
                <tr>
                  <th scope="col" className={tableHeadClass}>No</th>
                  <th scope="col" className={tableHeadClass}>Description</th>
                  <th scope="col" className={tableHeadClass}>Qty</th>
                  <th scope="col" className={cx(tableHeadClass, 'text-right')}>Unit after margin</th>
                  <th scope="col" className={cx(tableHeadClass, 'text-right')}>Total after margin</th>
                </tr>
              </thead>
              <tbody>
                {(record.Items ?? []).map((item, i) => {
                  const [unit, ...notes] = unitAfterMarginLines(money, item);
                  return (
                    <tr key={i} className="border-t border-rule first:border-t-0">
                      <td className={cx(tableCellClass, 'text-ink-500 tnum')}>{item.ItemNo}</td>
                      <td className={cx(tableCellClass, 'whitespace-pre-line break-words text-ink-800')}>{item.Description}</td>
                      <td className={cx(tableCellClass, 'whitespace-nowrap text-ink-700 tnum')}>{quantityText(item)}</td>
                      <td className={cx(tableCellClass, 'text-right tnum')}>
                        <div className="whitespace-nowrap font-medium text-ink-900">{unit}</div>
                        {notes.map((line, j) => (
                          <div key={j} className="whitespace-nowrap text-caption text-ink-500">
                            {line}
                          </div>
                        ))}
                      </td>
                      <td className={cx(tableCellClass, 'whitespace-nowrap text-right font-medium text-ink-900 tnum')}>
                        {withCurrencySymbol(money, item.DisplayMarginalizedTotal ?? '')}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          <aside className="grid w-full items-start gap-4 sm:grid-cols-2 xl:w-[320px] xl:grid-cols-1">
            <TotalsGroup title="Original baseline" lines={totals.baseline} />
            <TotalsGroup title="Marginalized result" lines={totals.result} />
          </aside>
        </div>
      </Card>

      <Card className="p-5">
        <h3 className="text-lead font-semibold text-ink-900">Customer copy</h3>
        <p className="mt-1 mb-4 text-small text-ink-500">
          The rendered quotation as the customer receives it. Margin, tax, and nett profit are excluded.
        </p>
        <iframe
          title="Rendered quotation"
          sandbox=""
          srcDoc={record.HTMLSnapshot ?? ''}
          style={{ height }}
          className="w-full rounded-lg border border-rule bg-white"
        />
      </Card>
    </div>
  );
}

function TotalsGroup({ title, lines }: { title: string; lines: TotalsLine[] }) {
  return (
    <section className="rounded-lg border border-rule bg-paper-subtle p-4">
      <h4 className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">{title}</h4>
      <dl className="flex flex-col gap-1.5">
        {lines.map((line) => (
          <div
            key={line.label}
            className={cx('flex items-start justify-between gap-3 text-small', line.strong && 'mt-1 border-t border-rule pt-2')}
          >
            <dt className={line.strong ? 'font-semibold text-ink-900' : 'text-ink-600'}>{line.label}</dt>
            <dd className={cx('whitespace-nowrap text-right tnum', line.strong ? 'font-semibold text-ink-950' : 'text-ink-900')}>{line.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

/** The note as stored, line for line, until a formatted view is supplied. */
function PlainNote({ source }: { source: string }) {
  if (source.trim() === '') return null;
  return (
    <Card className="p-5">
      <h3 className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Note</h3>
      <p className="whitespace-pre-line break-words text-small text-ink-800">{source}</p>
    </Card>
  );
}
