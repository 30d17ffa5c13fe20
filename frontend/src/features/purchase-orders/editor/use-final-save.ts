// Final Save of the purchase-order editor page: the gate and its blocked announcement, the draft
// saved and synced before the review is read, the confirmation step, and the finalize itself.
import { useRef, useState } from 'react';
import type { backend } from '../../../bindings/models';
import { FinalizePurchaseOrder, GetPurchaseOrderReview } from '../../../bindings/quotation';
import { compareWithSource, evaluateReview, keepEnteredDecisions } from '../comparison';
import { finalSaveBlockedAnnouncement } from './editor-lines';
import { buildFinalizeInput, emptyAnswer, noLines, noPoNumber, saveErrorText, syncFailed, type EditorCore } from './editor-page-model';
import type { PurchaseOrderEditorState } from './editor-state';
import { focusByName, focusFirst } from './focus';
import { trimUnicodeSpace } from '../numbers';
import type { KnownVersion } from '../record-text';
import type { LineField } from '../reconciliation-session';
import type { EditorPhase, useSourceReview } from './use-source-review';
import type { PurchaseOrderWrites } from './use-purchase-order-writes';
import { buildPurchaseOrderUpdateInput, classifyWriteResult, purchaseOrderValidationIssues } from './write-input';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface FinalSaveArgs {
  core: EditorCore;
  writes: PurchaseOrderWrites;
  source: ReturnType<typeof useSourceReview>;
  setPhase: (phase: EditorPhase) => void;
  setCorrectionStarted: (started: boolean) => void;
}

export function usePurchaseOrderFinalSave({ core, writes, source, setPhase, setCorrectionStarted }: FinalSaveArgs) {
  const { props, tutorial, correcting, dispatch, stateRef, currencyRef, lastKnown, rec, mounted } = core;
  const { saveFailed, ensureDraftRecord, saveDraftOnce, showConflict, syntheticConflict, setConflict, setConflictOrigin, setSyncError } = writes;
  const [review, setReview] = useState<backend.PurchaseOrderReviewDTO | null>(null);
  const [reviewLoading, setReviewLoading] = useState(false);
  const [documentConfirmed, setDocumentConfirmed] = useState(false);
  const [assignConfirmation, setAssignConfirmation] = useState(false);
  const [finalizing, setFinalizing] = useState(false);
  // The field or line last focused: its value is committed to the reconciliation before the gate is read.
  const lastField = useRef<string | null>(null);
  const lastLine = useRef<{ clientKey: string; field: LineField } | null>(null);

  const blockedActivate = () => {
    const issues = purchaseOrderValidationIssues(stateRef.current, currencyRef.current);
    const blockers = rec.current.blockers;
    rec.current.setBlockedAnnouncement(finalSaveBlockedAnnouncement([...issues.map((i) => i.message), ...blockers.map((b) => b.label)]));
    if (issues.length > 0 && focusByName(issues[0].fieldLabel)) return;
    if (blockers.length > 0 && focusFirst('[data-quotation-ghost] button')) return;
    focusByName('Change quotation match', true);
  };

  const startFinalSave = async () => {
    if (tutorial) {
      props.onTutorialAction?.();
      return;
    }
    const s = stateRef.current;
    const announceBlocked = (message: string, focusName: string) => {
      saveFailed(message);
      rec.current.setBlockedAnnouncement(`Final Save is blocked. 1 blocker: ${message}`);
      focusByName(focusName);
    };
    if (s.lines.length === 0) {
      announceBlocked(noLines, 'Add line');
      return;
    }
    const pendingLine = lastLine.current;
    const pendingField = lastField.current;
    lastLine.current = null;
    lastField.current = null;
    const committed = pendingLine
      ? rec.current.commitLine(pendingLine.clientKey, pendingLine.field, undefined, { autoKeep: true })
      : pendingField
        ? rec.current.commitField(pendingField, undefined, { autoKeep: true })
        : null;
    if (committed?.validationError) {
      saveFailed(committed.validationError);
      return;
    }
    const issues = purchaseOrderValidationIssues(s, currencyRef.current);
    if (issues.length > 0) {
      saveFailed(issues[0].message);
      rec.current.setBlockedAnnouncement(finalSaveBlockedAnnouncement(issues.map((i) => i.message)));
      focusByName(issues[0].fieldLabel);
      return;
    }
    if (trimUnicodeSpace(s.header.poNumber) === '') {
      announceBlocked(noPoNumber, 'Customer PO number');
      return;
    }
    if (rec.current.blockingCount > 0) {
      blockedActivate();
      return;
    }
    const first = buildPurchaseOrderUpdateInput(s, currencyRef.current);
    if (!first.input) {
      saveFailed(first.error || 'The draft is incomplete.');
      return;
    }
    setReviewLoading(true);
    try {
      let target: KnownVersion;
      if (correcting) target = await ensureDraftRecord();
      else {
        const outcome = await saveDraftOnce(false);
        if (outcome.kind === 'conflict') return showConflict(outcome.conflict, 'save');
        if (outcome.kind === 'savedRecord') return showConflict(syntheticConflict(s.version), 'save');
        if (outcome.kind === 'error') return saveFailed(outcome.message);
        const synced = await rec.current.persistAfterDraftSave(outcome.order.Version);
        if (!synced.ok) {
          setSyncError(syncFailed);
          saveFailed(synced.error || 'The reconciliation decisions could not be saved yet.');
          return;
        }
        let version = outcome.order.Version;
        if (synced.version !== undefined && synced.version !== version) {
          version = synced.version;
          dispatch({ type: 'versionAdopted', version });
        }
        target = { id: outcome.order.ID, version };
        lastKnown.current = target;
      }
      const loaded = await GetPurchaseOrderReview(target.id);
      source.showSource(target.id, loaded.Source);
      const latest: PurchaseOrderEditorState = { ...stateRef.current, orderId: target.id, version: target.version };
      const kept = keepEnteredDecisions(compareWithSource(latest, loaded.Source, currencyRef.current));
      const evaluation = evaluateReview(latest, loaded.Source, currencyRef.current, kept.decisions, kept.acknowledgedMissing, kept.acknowledgedExtra);
      if (!evaluation.canContinue) {
        saveFailed(evaluation.blockers[0] || 'The purchase order cannot be saved yet.');
        rec.current.setBlockedAnnouncement(finalSaveBlockedAnnouncement(evaluation.blockers));
        focusByName('Change quotation match', true);
        return;
      }
      const applied = buildPurchaseOrderUpdateInput(evaluation.applied, currencyRef.current);
      if (!applied.input) {
        saveFailed(applied.error || 'The purchase order is incomplete.');
        return;
      }
      setReview(loaded);
      setDocumentConfirmed(false);
      setAssignConfirmation(latest.header.confirmationRequested);
      setPhase('confirm');
    } catch (failure) {
      saveFailed(saveErrorText(failure));
    } finally {
      if (mounted.current) setReviewLoading(false);
    }
  };

  const finalize = async (expectedVersion: number, overwrite: boolean) => {
    if (tutorial) {
      props.onTutorialAction?.();
      return;
    }
    if (!review) return;
    const s = stateRef.current;
    const kept = keepEnteredDecisions(compareWithSource(s, review.Source, currencyRef.current));
    const built = buildFinalizeInput(s, review, currencyRef.current, kept, documentConfirmed, assignConfirmation);
    if (!built.input) {
      saveFailed(built.error || 'The purchase order cannot be saved yet.');
      setPhase('confirm');
      return;
    }
    setFinalizing(true);
    const started = Date.now();
    try {
      built.input.ExpectedVersion = expectedVersion;
      built.input.Overwrite = overwrite;
      const outcome = classifyWriteResult(await FinalizePurchaseOrder(built.input));
      if (outcome.kind === 'saved') {
        // A save that answers at once still shows that it happened.
        await sleep(Math.max(0, 300 - (Date.now() - started)));
        dispatch({ type: 'saveSucceeded', order: outcome.order, currency: currencyRef.current });
        lastKnown.current = { id: outcome.order.ID, version: outcome.order.Version };
        setConflict(null);
        setSyncError(null);
        props.onSaved?.(outcome.order, correcting);
        setReview(null);
        setPhase('entry');
      } else if (outcome.kind === 'conflict') showConflict(outcome.conflict, 'finalize');
      else if (outcome.kind === 'savedRecord') showConflict(syntheticConflict(expectedVersion), 'save');
      else saveFailed(emptyAnswer);
    } catch (failure) {
      saveFailed(saveErrorText(failure));
    } finally {
      if (mounted.current) setFinalizing(false);
    }
  };

  const startCorrection = (version: number) => {
    dispatch({ type: 'versionAdopted', version });
    setCorrectionStarted(true);
    props.onCorrectionStart?.();
    setConflict(null);
    setConflictOrigin('save');
    setReview(null);
    setPhase('entry');
  };

  return {
    review,
    reviewLoading,
    documentConfirmed,
    setDocumentConfirmed,
    assignConfirmation,
    setAssignConfirmation,
    finalizing,
    lastField,
    lastLine,
    blockedActivate,
    startFinalSave,
    finalize,
    startCorrection,
  };
}
