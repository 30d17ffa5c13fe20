// The editor page of one open purchase-order draft or correction: the editor with its source,
// totals and customer PO document beside it, the Final Save step, and the conflict dialog.
import { Notice } from '../../../components';
import { failureText } from '../../../lib/error-text';
import { CustomerPoDocumentCard } from '../document';
import { compareWithSource, evaluateReview, keepEnteredDecisions, linkConflictMessage } from '../comparison';
import { PurchaseOrderConflictDialog } from './conflict-dialog';
import { PurchaseOrderEditor, type LineCommitValue } from './editor-body';
import { PurchaseOrderSourceCard, PurchaseOrderTotalsCard } from './editor-cards';
import { savedElsewhereDocument, type PurchaseOrderEditorPageProps } from './editor-page-model';
import { isSavedRecordConflict } from '../record-text';
import { FinalSaveStep } from './final-save-step';
import { TaxChoiceDialog } from './tax-choice-dialog';
import { calculatePurchaseOrderTotals } from '../totals';
import { usePurchaseOrderEditorPage } from './use-purchase-order-editor-page';
import { buildPurchaseOrderUpdateInput } from './write-input';

export type { LinkTarget, PurchaseOrderEditorPageProps, PurchaseOrderShellActions } from './editor-page-model';

export function PurchaseOrderEditorPage(props: PurchaseOrderEditorPageProps) {
  const { order, currencyOptions = [], tutorial = false, actionsInShell = false } = props;
  const page = usePurchaseOrderEditorPage(props);
  const { state, dispatch, stateRef, currency, correcting, phase, setPhase, reconciliation, rec, writes, finalSave } = page;
  const { conflict, setConflict, conflictOrigin, syncError, save, saveDraftOnce } = writes;
  const { review, documentConfirmed, setDocumentConfirmed, assignConfirmation, setAssignConfirmation, finalizing, reviewLoading } = finalSave;
  const { finalize, startFinalSave, startCorrection, blockedActivate, lastField, lastLine } = finalSave;
  const { quoteSource, sourceLines } = page.source;
  const { linking, linkError, taxQuestion, chooseTax, cancelTax } = page.draftLink;
  const { correctionReason, setCorrectionReason, openMatchLineKey, setOpenMatchLineKey, matchOptions } = page;
  const { addLine, removeLine, ignoreQuotationItem, gateCount, gateMessage } = page;

  const calculation = calculatePurchaseOrderTotals(state, currency);

  const conflictDialog = conflict && (
    <PurchaseOrderConflictDialog
      conflict={conflict}
      overwriting={state.saving || finalizing}
      savedTransition={!correcting && isSavedRecordConflict(conflict)}
      onCancel={() => setConflict(null)}
      onCorrectSaved={() => startCorrection(conflict.CurrentVersion)}
      onOverwrite={() => {
        const version = conflict.CurrentVersion;
        setConflict(null);
        if (conflictOrigin === 'finalize') void finalize(version, true);
        else void save(version, true);
      }}
    />
  );

  if (phase === 'confirm' && review) {
    const kept = keepEnteredDecisions(compareWithSource(state, review.Source, currency));
    const evaluation = evaluateReview(state, review.Source, currency, kept.decisions, kept.acknowledgedMissing, kept.acknowledgedExtra);
    const payload = buildPurchaseOrderUpdateInput(evaluation.applied, currency).input;
    if (payload) {
      return (
        <>
          <FinalSaveStep
            review={review}
            evaluation={evaluation}
            payload={payload}
            currency={currency}
            documentConfirmed={documentConfirmed}
            onToggleDocumentConfirmed={() => setDocumentConfirmed((v) => !v)}
            assignConfirmation={assignConfirmation}
            onToggleAssignConfirmation={() => setAssignConfirmation((v) => !v)}
            onBack={() => setPhase('entry')}
            onFinalSave={() => void finalize(state.version, false)}
            saving={finalizing}
            error={state.error}
          />
          {conflictDialog}
        </>
      );
    }
  }

  const resolveDocumentOrderId = async () => {
    const outcome = await saveDraftOnce(false);
    if (outcome.kind === 'conflict') throw new Error(linkConflictMessage(outcome.conflict));
    if (outcome.kind === 'savedRecord') throw new Error(savedElsewhereDocument);
    if (outcome.kind === 'error') throw new Error(outcome.message);
    return outcome.order.ID;
  };

  return (
    <div className="flex flex-col gap-4">
      {linking && <Notice tone="info">Saving the draft and linking the quotation…</Notice>}
      {linkError && <Notice tone="danger">{linkError}</Notice>}
      {reconciliation.status === 'error' && (
        <Notice tone="danger">{failureText(`The quotation comparison could not be loaded. ${reconciliation.error || 'Try again.'}`)}</Notice>
      )}
      {syncError && <Notice tone="danger">{syncError}</Notice>}
      <div className="grid gap-4 xl:grid-cols-editor">
        <PurchaseOrderEditor
          state={state}
          dispatch={dispatch}
          currency={currency}
          currencyOptions={currencyOptions}
          uomOptions={props.uomOptions}
          incotermOptions={props.incotermOptions}
          quoteSource={quoteSource}
          quoteLines={sourceLines}
          onLinkQuotation={props.onLinkQuotation}
          onSave={() => void save(stateRef.current.version, false)}
          onCancel={props.onCancel}
          onFinalSave={() => void startFinalSave()}
          finalSaving={reviewLoading}
          mode={correcting ? 'correction' : 'draft'}
          correctionReason={correctionReason}
          onCorrectionReasonChange={setCorrectionReason}
          confirmationNumber={order.ConfirmationNumber ?? ''}
          actionsInShell={actionsInShell}
          tutorialReveal={props.tutorialReveal}
          tutorial={tutorial}
          onFocusField={(key) => {
            lastField.current = key;
            lastLine.current = null;
          }}
          onCommitField={(key, value) => void rec.current.commitField(key, value, { autoKeep: true })}
          onFocusLine={(clientKey, field) => {
            lastLine.current = { clientKey, field };
            lastField.current = null;
          }}
          onCommitLine={(clientKey, field, value?: LineCommitValue) => void rec.current.commitLine(clientKey, field, value, { autoKeep: true })}
          openMatchLineKey={openMatchLineKey}
          onToggleMatch={(clientKey) => setOpenMatchLineKey((open) => (open === clientKey ? null : clientKey))}
          matchOptions={matchOptions}
          onMatchChange={(clientKey, itemNo, subNo) => {
            const line = stateRef.current.lines.find((l) => l.clientKey === clientKey);
            if (line) dispatch({ type: 'lineChanged', key: line.key, patch: { quotationItemNo: itemNo, quotationSubNo: subNo } });
          }}
          onAddLine={addLine}
          onRemoveLine={removeLine}
          onIgnoreQuotationItem={ignoreQuotationItem}
          gateUnresolvedCount={gateCount}
          gateBlockedMessage={gateMessage}
          onBlockedActivate={blockedActivate}
          totalsInRail
          sourcePanelInRail
        />
        <aside aria-label="Source, totals and customer PO document" className="flex flex-col gap-4">
          <PurchaseOrderSourceCard
            compact
            sourceState={state.sourceState}
            quoteNumber={state.quoteNumber}
            sourceRevision={state.sourceRevision}
            correcting={correcting}
            onChooseSource={props.onLinkQuotation}
          />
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
          <CustomerPoDocumentCard
            compact
            purchaseOrderId={state.orderId}
            resolvePurchaseOrderId={resolveDocumentOrderId}
            disabled={state.saving}
            tutorial={tutorial}
          />
        </aside>
      </div>
      {conflictDialog}
      {taxQuestion && (
        <TaxChoiceDialog question={taxQuestion.question} review={taxQuestion.review} onChoose={(choice) => void chooseTax(choice)} onCancel={cancelTax} />
      )}
      <div aria-live="polite" className="sr-only">
        {reconciliation.announcement}
      </div>
      {reconciliation.blockedAnnouncement !== '' && (
        <div role="alert" className="sr-only">
          {reconciliation.blockedAnnouncement}
        </div>
      )}
    </div>
  );
}
