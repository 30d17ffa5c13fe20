// The form of one purchase-order draft or correction. It owns only the quotation-bar
// choices and the ignored quotation items; every value lives in the controller's state
// and every gesture becomes a reducer action or a call back to the controller.
import { useMemo } from 'react';
import { Button, Notice } from '../../../components';
import { LineItemGrid } from '../../quotation';
import { PurchaseOrderSourceCard, PurchaseOrderTotalsCard } from './editor-cards';
import { QuotationItemsPanel } from './editor-fields';
import type { EditorSectionProps, PurchaseOrderEditorProps } from './editor-form-model';
import { lineCountHint } from './editor-lines';
import { AddressesCard, CorrectionCard, EditableBasisCard, OrderDetailsCard, OrderSummaryCard, SourceBasisCard } from './editor-sections';
import { isEditorDirty } from './editor-state';
import { calculatePurchaseOrderTotals } from '../totals';
import { useLineGrid } from './use-line-grid';
import { useQuoteBars } from './use-quote-bars';

export type { EditorMode, LineCommitValue, PurchaseOrderEditorProps, QuoteSource } from './editor-form-model';

export function PurchaseOrderEditor(props: PurchaseOrderEditorProps) {
  const { state, currencyOptions = [], mode = 'draft', actionsInShell = false, finalSaving = false, gateUnresolvedCount = 0, tutorial = false } = props;
  const correcting = mode === 'correction';
  const live = state.sourceState === 'live';
  const currency = currencyOptions.find((c) => c.code === state.currency) ?? props.currency;

  const calculation = useMemo(() => calculatePurchaseOrderTotals(state, currency), [state, currency]);
  const bars = useQuoteBars(props);
  const { gridProps, groups, subItemLines, offered, offeredCount, takeItem, takeAll, ignoreAll, ignoreItem } = useLineGrid(props, currency);
  const section: EditorSectionProps = { props, state, currency, correcting, live, setHeader: bars.setHeader };

  const dirty = isEditorDirty(state);
  const blocked = gateUnresolvedCount > 0;
  const finalDisabled = !blocked && (state.saving || finalSaving || !live);

  return (
    <div className="flex flex-col gap-4">
      <OrderSummaryCard {...section} />

      <OrderDetailsCard {...section} bars={bars} />

      {live && !correcting && <SourceBasisCard {...section} />}

      {!correcting && !props.sourcePanelInRail && (
        <PurchaseOrderSourceCard
          sourceState={state.sourceState}
          quoteNumber={state.quoteNumber}
          sourceRevision={state.sourceRevision}
          correcting={correcting}
          onChooseSource={props.onLinkQuotation}
        />
      )}

      {state.error && <Notice tone="danger">{state.error}</Notice>}

      {correcting && <CorrectionCard {...section} />}

      {!live && !correcting && <EditableBasisCard {...section} />}

      <AddressesCard {...section} />

      <section data-tutorial="po-lines" aria-label="Line items" className="flex flex-col gap-3">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div>
            <h2 className="text-body font-semibold text-ink-900">Line items</h2>
            <p className="text-caption text-ink-500 tnum">{lineCountHint(groups.length, subItemLines, offeredCount)}</p>
          </div>
          <Button size="sm" data-tutorial="po-add-line" onClick={gridProps.onAddItem}>
            Add line
          </Button>
        </div>
        {state.lines.length === 0 ? (
          <p className="rounded-lg border border-dashed border-rule p-4 text-small text-ink-500">No lines yet. Add the customer's first line.</p>
        ) : (
          <LineItemGrid {...gridProps} />
        )}
        {offered && offeredCount !== null && offeredCount > 0 && (
          <QuotationItemsPanel
            attachedCount={offered.attached.size}
            unmatched={offered.unmatched}
            currency={currency}
            tutorial={tutorial}
            onUseAll={takeAll}
            onIgnoreAll={ignoreAll}
            onUse={(item) => takeItem(item, null)}
            onIgnore={ignoreItem}
          />
        )}
      </section>

      {!props.totalsInRail && (
        <>
          {calculation.error && <Notice tone="danger">{calculation.error}</Notice>}
          <PurchaseOrderTotalsCard
            totals={calculation.totals}
            currency={currency}
            ppnBps={state.ppnBps}
            printedTotals={state.printedTotals}
            sourceRevision={state.sourceRevision}
            printedTotalsKnown={state.printedTotalsKnown}
          />
          {state.error && <Notice tone="danger">{state.error}</Notice>}
        </>
      )}

      {!actionsInShell && (
        <div className="flex flex-wrap items-center justify-between gap-3 border-t border-rule pt-4">
          <p className="text-caption text-ink-500">
            {dirty ? 'Unsaved changes' : 'All changes saved'}
            {' · '}
            {correcting
              ? 'Saving keeps the replaced values and reason in the correction history.'
              : !live
                ? 'Link a Quotation before Final Save; this draft stays editable and keeps its values.'
                : 'Final Save confirms the values shown here; the quotation values are already inline.'}
          </p>
          <div className="flex gap-2">
            <Button size="sm" aria-label={correcting ? 'Cancel correction' : 'Cancel draft'} onClick={props.onCancel}>
              Cancel
            </Button>
            <Button size="sm" disabled={state.saving || finalSaving} onClick={props.onSave}>
              {state.saving ? 'Saving…' : correcting ? 'Save correction' : 'Save draft'}
            </Button>
            {!correcting &&
              (blocked ? (
                <Button size="sm" variant="primary" aria-disabled="true" title={props.gateBlockedMessage ?? undefined} className="opacity-60" onClick={props.onBlockedActivate}>
                  {finalSaving ? 'Preparing…' : 'Final Save'}
                </Button>
              ) : (
                <Button
                  size="sm"
                  variant="primary"
                  disabled={finalDisabled}
                  title={!live ? 'Link a Quotation before finalizing; the server also refuses a source-less finalize.' : undefined}
                  onClick={props.onFinalSave}
                >
                  {finalSaving ? 'Preparing…' : 'Final Save'}
                </Button>
              ))}
          </div>
        </div>
      )}
    </div>
  );
}
