// The host work on the quotation: prepare, export and saving a draft. The host keeps the
// prepared quotation in one unlocked object, so at most one prepare or export runs at a time,
// whether it came from a button or a shortcut.
import { useCallback, useRef, useState } from 'react';
import { backend } from '../../bindings/models';
import * as Quotation from '../../bindings/quotation';
import { errorText } from '../../lib/error-text';
import { noteOwnChange } from '../../lib/own-changes';
import { padRevision } from '../../lib/revision';
import { draftPayloadText } from './draft-payload';
import { exportChange, savedDraftRow } from './own-change-rows';
import { exportDirKey, ignore, missingCurrencyMessage, practiceMessage, type EditorCore } from './editor-controller';
import { countFilledItems } from './editor-model';
import { fieldAtFault } from './prepare-fault';
import { buildQuotationInput, fractionalQuantityFault } from './quotation-input';

function readExportDir(): string {
  try {
    return window.localStorage.getItem(exportDirKey) ?? '';
  } catch {
    return '';
  }
}

function exportedMessage(written: backend.ExportedQuotation | null | undefined): string {
  const number = written?.QuoteNumber ?? '';
  const path = written?.Path ?? '';
  if (number === '' || path === '') return 'Quotation exported.';
  const revision = written?.Revision ? ` revision ${padRevision(written.Revision)}` : '';
  return `Quotation ${number}${revision} exported to ${path}.`;
}

export function useQuotationOperations(core: EditorCore, clearSnapshot: () => void) {
  const { dispatch, stateRef, opts, unitRef, toast } = core;
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  /** Refuses work that must not reach the host; true when the call may go on. */
  const mayCallHost = () => {
    if (opts.current.practice) {
      toast('info', practiceMessage);
      return false;
    }
    if (opts.current.currency === null) {
      toast('error', missingCurrencyMessage);
      return false;
    }
    return true;
  };

  const runExclusive = async (work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const prepare = useCallback(() => {
    if (busyRef.current || !mayCallHost()) return Promise.resolve();
    return runExclusive(async () => {
      const s = stateRef.current;
      const fraction = fractionalQuantityFault(s.items);
      if (fraction !== null) {
        dispatch({ type: 'previews', previews: null, status: { type: 'error', message: fraction.message, prepare: { field: fraction.field } } });
        toast('error', fraction.message);
        return;
      }
      dispatch({ type: 'status', status: { type: 'loading', message: 'Validating quotation…' } });
      const input = buildQuotationInput(s.items, s.details, s.customerId, unitRef.current);
      try {
        await Quotation.Prepare(input);
        const [customer, internal, html] = await Promise.all([
          Quotation.GetCustomerPreview(),
          Quotation.GetInternalBreakdown(),
          Quotation.GetQuotationPreviewHTML(),
        ]);
        dispatch({
          type: 'previews',
          previews: { customer: new backend.CustomerPreview(customer), internal: new backend.InternalBreakdown(internal), html: String(html ?? '') },
          status: { type: 'idle' },
        });
        toast('success', 'Quotation prepared. Review the totals before exporting.');
      } catch (err) {
        const message = errorText(err, "We couldn't prepare the quotation. Check the form and try again.");
        const field = fieldAtFault(message, stateRef.current.items);
        dispatch({ type: 'previews', previews: null, status: { type: 'error', message, prepare: { field } } });
        toast('error', message);
      }
    });
  }, []);

  const exportQuotation = useCallback(() => {
    // The shortcut obeys the button: without previews of what the editor shows now, the host
    // would export the input of an earlier prepare that the user no longer sees.
    if (busyRef.current || (!opts.current.practice && stateRef.current.previews === null) || !mayCallHost()) return Promise.resolve();
    return runExclusive(async () => {
      dispatch({ type: 'status', status: { type: 'loading', message: 'Rendering PDF…' } });
      const draftId = stateRef.current.draftId;
      const hadDraft = draftId > 0;
      try {
        const written = await Quotation.Export(readExportDir());
        // The archive read before this export lacks it (a new quotation, or its new revision): the
        // row the host answered goes into it now. The service consumed the draft it came from.
        noteOwnChange(exportChange(written, hadDraft ? draftId : 0));
        ignore(Quotation.ClearRevisionContext());
        ignore(Quotation.ClearDraftContext());
        dispatch({ type: 'exported' });
        // The service consumes an exported draft.
        if (hadDraft) opts.current.onDraftCountChange?.(-1);
        clearSnapshot();
        toast('success', exportedMessage(written));
      } catch (err) {
        const message = errorText(err, "We couldn't export the quotation. Check the save location and try again.");
        if (message.includes('cancelled')) {
          dispatch({ type: 'status', status: { type: 'idle' } });
          toast('info', 'Export cancelled. Your quotation is still ready.');
        } else {
          dispatch({ type: 'previews', previews: null, status: { type: 'error', message } });
          toast('error', message);
        }
      }
    });
  }, [clearSnapshot]);

  const saveDraft = useCallback(async () => {
    const o = opts.current;
    if (o.practice) {
      toast('info', practiceMessage);
      return;
    }
    const s = stateRef.current;
    const isNew = s.draftId === 0;
    dispatch({ type: 'savingDraft', saving: true });
    try {
      const subject = s.details.subject.trim();
      const saved = new backend.SavedDraft({
        Label: subject,
        Subject: subject,
        CustomerName: o.customerOptions.find((c) => c.value === s.customerId)?.label ?? '',
        Payload: draftPayloadText({ items: s.items, details: s.details, customerId: s.customerId }),
        ID: s.draftId,
        ItemCount: countFilledItems(s.items),
        CustomerID: s.customerId,
      });
      const id = await Quotation.SaveDraft(saved);
      const savedAt = new Date().toISOString();
      dispatch({ type: 'draftSaved', draftId: id, savedAt, work: { items: s.items, details: s.details, customerId: s.customerId } });
      // The drafts list read before the save lacks it: the draft as saved goes into it now.
      noteOwnChange({ changed: ['drafts'], placed: id > 0 ? { drafts: [savedDraftRow(id, saved, savedAt)] } : {} });
      ignore(Quotation.SetDraftContext(id));
      if (isNew) opts.current.onDraftCountChange?.(1);
      clearSnapshot();
      toast('success', isNew ? 'Draft saved. Find it under Drafts whenever you need it.' : 'Draft updated.');
    } catch (err) {
      toast('error', errorText(err, "We couldn't save this draft. Try again."));
    } finally {
      dispatch({ type: 'savingDraft', saving: false });
    }
  }, [clearSnapshot]);

  return { busy, busyRef, prepare, exportQuotation, saveDraft };
}
