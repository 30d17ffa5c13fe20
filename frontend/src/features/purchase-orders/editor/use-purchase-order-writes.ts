// The save pipeline of the purchase-order editor page: the first save creates the draft once
// however many saves overlap, later saves update it or file a correction, and a version conflict
// is held for the conflict dialog to answer.
import { useCallback, useRef, useState } from 'react';
import { backend } from '../../../bindings/models';
import { CorrectPurchaseOrder, CreatePurchaseOrderBlankDraft, UpdatePurchaseOrderDraft } from '../../../bindings/quotation';
import {
  emptyAnswer,
  saveErrorText,
  stripSourceBasis,
  syncFailed,
  type EditorCore,
  type InFlightSave,
  type SaveOutcome,
} from './editor-page-model';
import { trimUnicodeSpace } from '../numbers';
import { newestKnownVersion, type KnownVersion } from '../record-text';
import { buildPurchaseOrderUpdateInput, classifyWriteResult, correctionReasonError } from './write-input';

export type ConflictOrigin = 'save' | 'finalize';

export function usePurchaseOrderWrites(core: EditorCore, correctionReason: string) {
  const { props, tutorial, correcting, dispatch, stateRef, currencyRef, lastKnown, rec } = core;
  const [conflict, setConflict] = useState<backend.PurchaseOrderConflictDTO | null>(null);
  const conflictRef = useRef(conflict);
  conflictRef.current = conflict;
  const [conflictOrigin, setConflictOrigin] = useState<ConflictOrigin>('save');
  const [syncError, setSyncError] = useState<string | null>(null);
  const pendingCreation = useRef<Promise<KnownVersion> | null>(null);
  const inFlight = useRef<InFlightSave | null>(null);

  const saveFailed = (error: string) => dispatch({ type: 'saveFailed', error });

  const ensureDraftRecord = useCallback(async (): Promise<KnownVersion> => {
    const s = stateRef.current;
    if (s.orderId >= 1) {
      const known = { id: s.orderId, version: newestKnownVersion(s.orderId, s.version, lastKnown.current) };
      lastKnown.current = known;
      return known;
    }
    if (lastKnown.current) return lastKnown.current;
    if (pendingCreation.current) return pendingCreation.current;
    const creation = (async () => {
      const created = await CreatePurchaseOrderBlankDraft(
        new backend.PurchaseOrderBlankCreateInput({
          ReceivedDate: s.header.receivedDate,
          TaxZone: s.taxZone,
          TaxType: s.taxType,
          ServiceCategory: s.serviceCategory,
        }),
      );
      dispatch({ type: 'created', orderId: created.ID, version: created.Version });
      const known = { id: created.ID, version: created.Version };
      lastKnown.current = known;
      return known;
    })();
    pendingCreation.current = creation;
    const settle = () => {
      if (pendingCreation.current === creation) pendingCreation.current = null;
    };
    creation.then(settle, settle);
    return creation;
  }, [dispatch, lastKnown, stateRef]);

  const afterSave = async (saved: backend.PurchaseOrderDTO, wasCorrecting: boolean) => {
    const result = await rec.current.persistAfterDraftSave(saved.Version);
    if (result.ok) {
      setSyncError(null);
      if (result.version !== undefined && result.version !== saved.Version) {
        dispatch({ type: 'versionAdopted', version: result.version });
        lastKnown.current = { id: saved.ID, version: Math.max(result.version, lastKnown.current?.version ?? 0) };
      }
    } else {
      setSyncError(syncFailed);
    }
    props.onSaved?.(saved, wasCorrecting);
  };

  const saveDraftOnce = async (notify: boolean): Promise<SaveOutcome> => {
    const first = buildPurchaseOrderUpdateInput(stateRef.current, currencyRef.current);
    if (!first.input) return { kind: 'error', message: first.error || 'The draft is incomplete.' };
    if (!inFlight.current) {
      const entry: InFlightSave = { notified: false, promise: Promise.resolve({ kind: 'savedRecord' }) };
      entry.promise = (async (): Promise<SaveOutcome> => {
        try {
          const target = await ensureDraftRecord();
          const built = buildPurchaseOrderUpdateInput(stateRef.current, currencyRef.current);
          if (!built.input) return { kind: 'error', message: built.error || 'The draft is incomplete.' };
          built.input.ID = target.id;
          built.input.ExpectedVersion = target.version;
          built.input.Overwrite = false;
          const outcome = classifyWriteResult(await UpdatePurchaseOrderDraft(built.input));
          if (outcome.kind === 'saved') {
            lastKnown.current = { id: outcome.order.ID, version: outcome.order.Version };
            dispatch({ type: 'saveSucceeded', order: outcome.order, currency: currencyRef.current });
            return outcome;
          }
          if (outcome.kind === 'empty') return { kind: 'error', message: emptyAnswer };
          return outcome;
        } catch (failure) {
          return { kind: 'error', message: saveErrorText(failure) };
        } finally {
          if (inFlight.current === entry) inFlight.current = null;
        }
      })();
      inFlight.current = entry;
    }
    const entry = inFlight.current;
    const outcome = await entry.promise;
    if (outcome.kind === 'saved' && notify && !entry.notified) {
      entry.notified = true;
      await afterSave(outcome.order, false);
    }
    return outcome;
  };

  const syntheticConflict = (version: number) =>
    new backend.PurchaseOrderConflictDTO({
      CurrentState: 'saved',
      CurrentVersion: version,
      UpdatedBy: conflictRef.current?.UpdatedBy ?? 0,
      UpdatedByName: conflictRef.current?.UpdatedByName ?? '',
      UpdatedAt: conflictRef.current?.UpdatedAt ?? '',
    });

  const showConflict = (next: backend.PurchaseOrderConflictDTO, origin: ConflictOrigin) => {
    dispatch({ type: 'saveConflict' });
    setConflictOrigin(origin);
    setConflict(next);
  };

  const save = async (expectedVersion: number, overwrite: boolean) => {
    if (tutorial) {
      props.onTutorialAction?.();
      return;
    }
    if (correcting) {
      const problem = correctionReasonError(correctionReason);
      if (problem) {
        saveFailed(problem);
        return;
      }
    }
    const first = buildPurchaseOrderUpdateInput(stateRef.current, currencyRef.current);
    if (!first.input) {
      saveFailed(first.error || 'The draft is incomplete.');
      return;
    }
    dispatch({ type: 'saveStarted' });
    try {
      if (!correcting && !overwrite && expectedVersion < 1) {
        const outcome = await saveDraftOnce(true);
        if (outcome.kind === 'saved') setConflict(null);
        else if (outcome.kind === 'conflict') showConflict(outcome.conflict, 'save');
        else if (outcome.kind === 'savedRecord') showConflict(syntheticConflict(expectedVersion), 'save');
        else saveFailed(outcome.message);
        return;
      }
      let target: KnownVersion = { id: stateRef.current.orderId, version: stateRef.current.version };
      if (!correcting) target = await ensureDraftRecord();
      const built = buildPurchaseOrderUpdateInput(stateRef.current, currencyRef.current);
      if (!built.input) {
        saveFailed(built.error || 'The draft is incomplete.');
        return;
      }
      const input = built.input;
      input.ID = target.id;
      input.ExpectedVersion = expectedVersion >= 1 ? expectedVersion : target.version;
      input.Overwrite = overwrite;
      const wasCorrecting = correcting;
      const result = wasCorrecting
        ? await CorrectPurchaseOrder(
            // A correction never carries the currency or tax basis: they belong to the source.
            new backend.PurchaseOrderCorrectionInput({ ...stripSourceBasis(input), Reason: trimUnicodeSpace(correctionReason) }),
          )
        : await UpdatePurchaseOrderDraft(input);
      const outcome = classifyWriteResult(result);
      if (outcome.kind === 'saved') {
        dispatch({ type: 'saveSucceeded', order: outcome.order, currency: currencyRef.current });
        lastKnown.current = { id: outcome.order.ID, version: outcome.order.Version };
        setConflict(null);
        await afterSave(outcome.order, wasCorrecting);
      } else if (outcome.kind === 'conflict') showConflict(outcome.conflict, 'save');
      else if (outcome.kind === 'savedRecord') showConflict(syntheticConflict(expectedVersion), 'save');
      else saveFailed(emptyAnswer);
    } catch (failure) {
      saveFailed(saveErrorText(failure));
    }
  };

  return {
    conflict,
    setConflict,
    conflictOrigin,
    setConflictOrigin,
    syncError,
    setSyncError,
    saveFailed,
    ensureDraftRecord,
    saveDraftOnce,
    syntheticConflict,
    showConflict,
    save,
  };
}

export type PurchaseOrderWrites = ReturnType<typeof usePurchaseOrderWrites>;
