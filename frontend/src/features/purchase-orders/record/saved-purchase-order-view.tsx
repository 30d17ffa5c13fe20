// A purchase order after Final Save: the read-only record with its confirmation number,
// customer PO PDF, recorded details, lines, totals and correction history, and its
// retained reconciliation beside it (a rail on wide screens, a sheet on narrow ones).
import type { KeyboardEvent } from 'react';
import { Button, Card, SectionHeader } from '../../../components';
import { CustomerPoDocumentCard } from '../document';
import { CorrectionHistoryCard } from './correction-history-card';
import { PlainTotals, RecordLines } from './record-lines';
import { ConfirmationNumberCard, RecordHeading, RecordedDetailsCard } from './record-sections';
import { ReconciliationToggle, SavedReconciliationPane } from './saved-reconciliation-pane';
import { useSavedRecord, type SavedPurchaseOrderViewProps } from './use-saved-record';

export type { RepairReturn, SavedPurchaseOrderViewProps, SavedTotalsArgs } from './use-saved-record';

export function SavedPurchaseOrderView(props: SavedPurchaseOrderViewProps) {
  const { currency, onBack, onCorrect, canRepairSource = false, onRepairSource } = props;
  const record = useSavedRecord(props);
  const { order, wide, sheetOpen, setSheetOpen, reconciliation, history, totalsArgs } = record;
  const { heading, toggle, repairButton } = record.refs;
  const actorNameFor = (id: number) => (id === props.actorId && (props.actorName ?? '') !== '' ? props.actorName : null);
  const offerRepair = canRepairSource && onRepairSource !== undefined;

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
          <RecordHeading
            order={order}
            heading={heading}
            repairButton={repairButton}
            pdfAttached={record.pdfAttached}
            pdfKnown={record.pdfKnown}
            onCorrect={onCorrect}
            offerRepair={offerRepair}
            onRepairSource={onRepairSource}
          />

          <div className="grid gap-4 lg:grid-cols-2">
            <ConfirmationNumberCard record={record} />
            <CustomerPoDocumentCard
              purchaseOrderId={order.ID}
              initialState={props.documentInitialState ?? null}
              absenceConfirmed={order.PdfAbsentConfirmed}
              savedRecord
              onStateChange={record.onDocumentState}
            />
          </div>

          <RecordedDetailsCard order={order} />

          <Card className="p-5">
            <SectionHeader title="Lines" />
            <RecordLines order={order} lines={record.lines} currency={currency} wide={wide} />
          </Card>

          {props.renderTotals ? props.renderTotals(totalsArgs) : <PlainTotals {...totalsArgs} />}
          <CorrectionHistoryCard entries={history} currency={currency} loading={record.historyLoading} error={record.historyError} />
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

