// What the editor is showing: a fresh quotation, a restored snapshot, an opened draft or a
// revision being edited. Starting over on unsaved work asks first; the question stands
// for a few seconds only.
import { useCallback, useEffect, useRef, type MutableRefObject } from 'react';
import type { backend } from '../../bindings/models';
import * as Quotation from '../../bindings/quotation';
import { padRevision } from '../../lib/revision';
import { decodeDraftPayload, type DraftPayload } from './draft-payload';
import { ignore, type EditorCore } from './editor-controller';
import { blankItem, defaultCustomerCode, defaultDetails, quotationDefaultsToDetails, type EditorDetails } from './editor-model';
import { currencyMismatchMessage } from './editor-text';
import { nextRevisionNumber, revisionToEditorState } from './revision';

const discardQuestionMs = 6000;

export function useQuotationLoads(core: EditorCore, clearSnapshot: () => void, busyRef: MutableRefObject<boolean>) {
  const { dispatch, stateRef, opts, unitRef, dirtyRef, toast, openEditor, load } = core;

  const reset = useCallback(() => {
    const o = opts.current;
    const defaults = o.defaults;
    const details: EditorDetails = { ...defaultDetails, ...(defaults ? quotationDefaultsToDetails(defaults) : {}) };
    load({
      items: [blankItem(0, unitRef.current)],
      details,
      customerId: defaultCustomerCode(o.customerOptions, stateRef.current.customerId),
      subjectBaseline: (defaults?.subject ?? '').trim(),
      nextSubItemId: 1,
      revisionContext: null,
      draftId: 0,
      draftSavedAt: null,
    });
    // A fresh editor has one line whose key is 0, so the next is 1.
    if (!o.practice) ignore(Quotation.ClearDraftContext());
    clearSnapshot();
  }, [clearSnapshot]);

  const discardTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelDiscard = useCallback(() => {
    if (discardTimer.current !== null) clearTimeout(discardTimer.current);
    discardTimer.current = null;
    dispatch({ type: 'confirmDiscard', show: false });
  }, []);
  useEffect(() => cancelDiscard, [cancelDiscard]);

  const startNewQuotation = useCallback(() => {
    if (!opts.current.practice) ignore(Quotation.ClearRevisionContext());
    cancelDiscard();
    reset();
    openEditor();
  }, [cancelDiscard, reset]);

  const requestNewQuotation = useCallback(() => {
    if (busyRef.current) return;
    if (!dirtyRef.current) {
      startNewQuotation();
      return;
    }
    if (discardTimer.current !== null) clearTimeout(discardTimer.current);
    dispatch({ type: 'confirmDiscard', show: true });
    discardTimer.current = setTimeout(() => {
      discardTimer.current = null;
      dispatch({ type: 'confirmDiscard', show: false });
    }, discardQuestionMs);
  }, [startNewQuotation]);

  const loadEditorState = useCallback((payload: DraftPayload) => {
    const o = opts.current;
    load({
      items: payload.items,
      details: payload.details,
      customerId: payload.customerId !== 0 ? payload.customerId : defaultCustomerCode(o.customerOptions, stateRef.current.customerId),
      subjectBaseline: null,
      revisionContext: null,
      draftId: 0,
      draftSavedAt: null,
    });
    if (!o.practice) ignore(Quotation.ClearDraftContext());
    openEditor();
  }, []);

  const openDraft = useCallback(async (id: number) => {
    try {
      const draft = await Quotation.GetDraft(id);
      const o = opts.current;
      const mismatch = currencyMismatchMessage(draft.Currency, o.currencyCode, { kind: 'draft', name: draft.Label?.trim() ? draft.Label : (draft.Subject ?? '') });
      if (mismatch !== null) {
        toast('error', mismatch);
        return;
      }
      const payload = decodeDraftPayload(draft.Payload ?? '');
      if (payload === null) {
        toast('error', "This draft couldn't be read, so nothing was overwritten. Delete it and start again.");
        return;
      }
      ignore(Quotation.ClearRevisionContext());
      const draftId = draft.ID || id;
      const customerId =
        payload.customerId !== 0 ? payload.customerId : draft.CustomerID ? draft.CustomerID : defaultCustomerCode(o.customerOptions, stateRef.current.customerId);
      await Quotation.SetDraftContext(draftId).catch(() => {});
      load({
        items: payload.items,
        details: payload.details,
        customerId,
        subjectBaseline: null,
        revisionContext: null,
        draftId,
        draftSavedAt: draft.UpdatedAt || null,
      });
      openEditor();
      toast('info', 'Draft opened. Save again to update it.');
    } catch (err) {
      console.error('open draft failed', err);
      toast('error', "We couldn't open that draft. Try again.");
    }
  }, []);

  const editRevision = useCallback(async (rev: backend.ArchivedQuotation) => {
    const o = opts.current;
    const mismatch = currencyMismatchMessage(rev.Currency, o.currencyCode, {
      kind: 'revision',
      quoteNumber: rev.QuoteNumber,
      revision: rev.RevisionNumber,
    });
    if (mismatch !== null) {
      toast('error', mismatch);
      return;
    }
    const next = nextRevisionNumber(rev);
    try {
      await Quotation.SetRevisionContext(rev.QuoteNumber, next);
      const { details, customerCode, items } = revisionToEditorState(rev);
      load({
        items,
        details,
        customerId: customerCode,
        subjectBaseline: null,
        revisionContext: { quoteNumber: rev.QuoteNumber, revision: next },
        draftId: 0,
        draftSavedAt: null,
      });
      ignore(Quotation.ClearDraftContext());
      openEditor();
      toast('info', `Editing ${rev.QuoteNumber}. Exporting will create revision ${padRevision(next)}.`);
    } catch {
      toast('error', "We couldn't start editing this quotation. Try again.");
    }
  }, []);

  return { reset, cancelDiscard, startNewQuotation, requestNewQuotation, loadEditorState, openDraft, editRevision };
}
