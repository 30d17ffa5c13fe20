// The controller of the one quotation being edited: its lines and details, when the
// work counts as unsaved, and the workflow against the host's Quotation object. The
// host keeps the prepared quotation in one unlocked object, so at most one prepare or
// export runs at a time, whether it came from a button or a shortcut.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type ClipboardEvent } from 'react';
import { backend } from '../../bindings/models';
import * as Quotation from '../../bindings/quotation';
import * as RecoveryAPI from '../../bindings/recovery-api';
import type { ToastType } from '../../components';
import { errorText } from '../../lib/error-text';
import type { CurrencyRow } from '../../lib/money';
import { decodeDraftPayload, draftPayloadObject, draftPayloadText, highestSubItemId, type DraftPayload } from './draft-payload';
import {
  blankItem,
  countFilledItems,
  defaultCustomerCode,
  defaultDetails,
  defaultUnitOf,
  isEditorDirty,
  isFilledItem,
  quotationDefaultsToDetails,
  type EditorDetails,
  type EditorSubItem,
  type Option,
  type QuotationDefaults,
} from './editor-model';
import { editorReducer, initialEditorState, isUnchangedSinceExport, type EditorState, type LineOp, type LoadedQuotation } from './editor-state';
import { fieldAtFault } from './prepare-fault';
import { padRevision } from '../../lib/revision';
import { currencyMismatchMessage } from './editor-text';
import { buildQuotationInput } from './quotation-input';
import { applyQuotationCopy, decideQuotationPaste, pasteMessages, type QuotationCopy } from './quotation-copy';
import { revisionToEditorState } from './revision';
import { detailsFromSpreadsheetRow, lineFromSpreadsheetRow, partFromSpreadsheetRow, spreadsheetRows } from './spreadsheet-paste';

export const practiceMessage = 'Features Tutorial practice — nothing is saved to your workspace.';
export const missingCurrencyMessage =
  'The currency list could not be loaded, so amounts cannot be shown or used. Choose Try again to reload it.';
export const exportDirKey = 'kivo-export-dir';
export const recoverySaveDelayMs = 1500;
const discardQuestionMs = 6000;

export interface QuotationEditorOptions {
  /** The signed-in user's id; 0 when nobody is signed in. */
  userId: number;
  customerOptions: readonly Option<number>[];
  /** The company currency code, already normalised. */
  currencyCode: string;
  /** The company currency row; null hides amounts and refuses prepare and export. */
  currency: CurrencyRow | null;
  /** Unit options; null while loading. */
  units: readonly Option<string>[] | null;
  canonicalUnit: string;
  defaults?: QuotationDefaults;
  /** The quotation tour's practice mode: nothing reaches the host. */
  practice?: boolean;
  toast: (type: ToastType, message: string) => void;
  /** Shows the editor page. */
  openEditor?: () => void;
  /** Clears the user's recovery snapshot (App also drops a pending offer); the host call by default. */
  clearRecovery?: (userId: number) => void;
  /** The drafts count App shows: +1 after a first save, −1 after exporting an opened draft. */
  onDraftCountChange?: (delta: number) => void;
  /** A recovery offer is showing: edits are not snapshotted until it is answered. */
  recoveryOfferPending?: boolean;
  /** Whether this controller writes the recovery snapshot itself; off when the page root writes it. */
  recoverySnapshots?: boolean;
}

/** A paste as both React and the document deliver it. */
export interface PasteEvent {
  clipboardData: DataTransfer | null;
  preventDefault(): void;
  stopPropagation(): void;
}

const pastedText = (event: PasteEvent) => event.clipboardData?.getData('text/plain') ?? '';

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

function snapshotText(payload: DraftPayload, now: Date): string {
  return JSON.stringify({ version: 1, savedAt: now.toISOString(), draft: draftPayloadObject(payload) });
}

export function useQuotationEditor(options: QuotationEditorOptions) {
  const [state, dispatch] = useReducer(editorReducer, initialEditorState);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const stateRef = useRef<EditorState>(state);
  stateRef.current = state;
  const opts = useRef(options);
  opts.current = options;

  const defaultUnit = defaultUnitOf(options.units, options.canonicalUnit);
  const unitRef = useRef(defaultUnit);
  unitRef.current = defaultUnit;

  // An exported quotation is issued and kept by the service: until it is changed, there is
  // nothing in the editor to lose.
  const dirty =
    !isUnchangedSinceExport(state) &&
    isEditorDirty({
      items: state.items,
      details: state.details,
      subjectBaseline: state.subjectBaseline,
      hasRevisionContext: state.revisionContext !== null,
    });
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  // ---------- Recovery snapshot ----------

  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const warned = useRef({ save: false, clear: false });
  const cancelSnapshot = () => {
    if (saveTimer.current !== null) clearTimeout(saveTimer.current);
    saveTimer.current = null;
  };

  const clearSnapshot = useCallback(() => {
    cancelSnapshot();
    const { userId, clearRecovery } = opts.current;
    if (clearRecovery) {
      clearRecovery(userId);
      return;
    }
    if (userId > 0) {
      RecoveryAPI.ClearRecovery(userId).catch((err) => {
        if (warned.current.clear) return;
        warned.current.clear = true;
        console.error('clear recovery snapshot failed', err);
      });
    }
  }, []);

  useEffect(() => {
    warned.current = { save: false, clear: false };
  }, [options.userId]);

  useEffect(() => {
    cancelSnapshot();
    const userId = options.userId;
    if (options.recoverySnapshots === false || userId <= 0 || !dirty || options.recoveryOfferPending || options.practice) return;
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      const s = stateRef.current;
      const text = snapshotText({ items: s.items, details: s.details, customerId: s.customerId }, new Date());
      RecoveryAPI.SaveRecovery(userId, text).catch((err) => {
        if (warned.current.save) return;
        warned.current.save = true;
        console.error('save recovery snapshot failed', err);
      });
    }, recoverySaveDelayMs);
    return cancelSnapshot;
  }, [state.items, state.details, state.customerId, options.userId, dirty, options.recoveryOfferPending, options.practice, options.recoverySnapshots]);

  // ---------- Data from App ----------

  // A client list that arrives or changes re-chooses the client.
  useEffect(() => {
    const next = defaultCustomerCode(options.customerOptions, stateRef.current.customerId);
    if (next !== stateRef.current.customerId) dispatch({ type: 'customer', customerId: next });
  }, [options.customerOptions]);

  useEffect(() => {
    if (options.units !== null) dispatch({ type: 'fillUnits', uom: defaultUnit });
  }, [options.units, defaultUnit]);

  // ---------- Helpers ----------

  const toast = (type: ToastType, message: string) => opts.current.toast(type, message);
  const ignore = (p: Promise<unknown>) => p.catch(() => {});
  const openEditor = () => opts.current.openEditor?.();

  const load = (q: Omit<LoadedQuotation, 'nextSubItemId'> & { nextSubItemId?: number }) => {
    dispatch({
      type: 'load',
      quotation: { ...q, nextSubItemId: q.nextSubItemId ?? highestSubItemId(q.items) + 1 },
    });
  };

  // ---------- Operations ----------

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
      dispatch({ type: 'status', status: { type: 'loading', message: 'Validating quotation…' } });
      const s = stateRef.current;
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
      const hadDraft = stateRef.current.draftId > 0;
      try {
        const written = await Quotation.Export(readExportDir());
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
      const id = await Quotation.SaveDraft(
        new backend.SavedDraft({
          Label: subject,
          Subject: subject,
          CustomerName: o.customerOptions.find((c) => c.value === s.customerId)?.label ?? '',
          Payload: draftPayloadText({ items: s.items, details: s.details, customerId: s.customerId }),
          ID: s.draftId,
          ItemCount: countFilledItems(s.items),
          CustomerID: s.customerId,
        }),
      );
      dispatch({ type: 'draftSaved', draftId: id, savedAt: new Date().toISOString() });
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
    const next = rev.RevisionNumber + 1;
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

  /** The field a refused prepare named was changed: its message has done its work. */
  const faultFixed = useCallback(() => dispatch({ type: 'faultFixed' }), []);

  const setDetails = useCallback((details: Partial<EditorDetails>) => dispatch({ type: 'details', details }), []);
  const setCustomerId = useCallback((customerId: number) => dispatch({ type: 'customer', customerId }), []);

  // ---------- Line operations ----------

  const line = (action: LineOp) => dispatch({ type: 'line', action });
  const lineOps = useMemo(
    () => ({
      onAddItem: () => line({ op: 'add', uom: unitRef.current }),
      onRemoveItem: (key: number) => line({ op: 'remove', key }),
      onChange: (key: number, field: string, value: string | boolean) => line({ op: 'change', key, field: field as never, value }),
      onAddBullet: (key: number) => line({ op: 'addBullet', key }),
      onRemoveBullet: (key: number, index: number) => line({ op: 'removeBullet', key, index }),
      onBulletChange: (key: number, index: number, value: string) => line({ op: 'changeBullet', key, index, value }),
      onEnableSubItems: (key: number) => line({ op: 'split', key, uom: unitRef.current }),
      onDisableSubItems: (key: number) => line({ op: 'merge', key }),
      onAddSubRow: (key: number) => line({ op: 'addPart', key, uom: unitRef.current }),
      onRemoveSubRow: (key: number, id: number) => line({ op: 'removePart', key, id }),
      onPatchSubRow: (key: number, id: number, fields: Partial<EditorSubItem>) => line({ op: 'patchPart', key, id, fields }),
      onMoveSubRow: (key: number, id: number, direction: -1 | 1) => line({ op: 'movePart', key, id, direction }),
      onAddSubBullet: (key: number, id: number) => line({ op: 'addPartBullet', key, id }),
      onRemoveSubBullet: (key: number, id: number, index: number) => line({ op: 'removePartBullet', key, id, index }),
      onSubBulletChange: (key: number, id: number, index: number, value: string) => line({ op: 'changePartBullet', key, id, index, value }),
      // Spreadsheet rows need the currency to read their prices; without it, or
      // without a tab, the paste reaches the field as text.
      onPasteItems: (key: number, event: ClipboardEvent<HTMLElement>) => {
        const { currency, units } = opts.current;
        const text = pastedText(event);
        if (currency === null || !text.includes('\t')) return;
        event.preventDefault();
        const lines = spreadsheetRows(text).map((cells) => lineFromSpreadsheetRow(cells, currency, units ?? [], unitRef.current));
        line({ op: 'pasteLines', key, lines });
      },
      onPasteSubRows: (key: number, event: ClipboardEvent<HTMLElement>) => {
        const { currency, units } = opts.current;
        const text = pastedText(event);
        if (currency === null || (!text.includes('\t') && !text.includes('\n'))) return;
        event.preventDefault();
        // The reducer numbers the parts, so a quick second paste cannot reuse an id.
        const parts = spreadsheetRows(text).map((cells) => {
          const { id: _id, ...part } = partFromSpreadsheetRow(cells, currency, units ?? [], unitRef.current, 0);
          return part;
        });
        line({ op: 'pasteParts', key, parts });
      },
    }),
    [],
  );

  // ---------- Pastes ----------

  const applyPastedCopy = useCallback((copy: QuotationCopy) => {
    const o = opts.current;
    const result = applyQuotationCopy(copy, o.customerOptions);
    if (!result.ok) {
      dispatch({ type: 'pendingPaste', copy: null });
      toast('error', pasteMessages.unknownCustomer(result.customerCode));
      return;
    }
    if (!o.practice) {
      ignore(Quotation.ClearRevisionContext());
      ignore(Quotation.ClearDraftContext());
    }
    load({
      items: result.items,
      details: result.details,
      customerId: result.customerCode,
      subjectBaseline: null,
      nextSubItemId: result.nextSubItemId,
      revisionContext: null,
      draftId: 0,
      draftSavedAt: null,
    });
    toast('success', pasteMessages.applied(copy));
  }, []);

  const cancelPendingPaste = useCallback(() => dispatch({ type: 'pendingPaste', copy: null }), []);

  /** Every paste on the editor page, before the focused field sees it: a quotation copy is taken over. */
  const handleEditorPaste = useCallback(
    (event: PasteEvent) => {
      const o = opts.current;
      if (o.practice) return;
      const decision = decideQuotationPaste(pastedText(event), {
        dirty: dirtyRef.current,
        customerOptions: o.customerOptions,
        currency: o.currencyCode,
      });
      if (decision.answer === 'ignore') return;
      event.preventDefault();
      event.stopPropagation();
      switch (decision.answer) {
        case 'refuse-currency-mismatch':
          toast('error', pasteMessages.currencyMismatch(decision.copyCurrency, decision.liveCurrency));
          return;
        case 'refuse-missing-currency':
          toast('error', pasteMessages.missingCurrency);
          return;
        case 'refuse-unknown-customer':
          toast('error', pasteMessages.unknownCustomer(decision.customerCode));
          return;
        case 'confirm':
          dispatch({ type: 'pendingPaste', copy: decision.copy });
          return;
        case 'apply':
          applyPastedCopy(decision.copy);
      }
    },
    [applyPastedCopy],
  );

  /** The subject field's paste: a spreadsheet row fills the details and picks the client. */
  const pasteDetailsRow = useCallback((event: ClipboardEvent<HTMLInputElement>) => {
    const text = pastedText(event);
    if (!text.includes('\t')) return;
    event.preventDefault();
    const [first] = spreadsheetRows(text);
    if (first === undefined) return;
    const { details, clientCode } = detailsFromSpreadsheetRow(stateRef.current.details, first);
    dispatch({ type: 'details', details, customerId: clientCode, dropBaseline: true });
  }, []);

  // What the page root reads and calls: the unsaved state for its guard and recovery
  // snapshot, and the operations its keyboard dispatcher and workspace reset use.
  const confirmingRef = useRef(state.confirmingDiscard);
  confirmingRef.current = state.confirmingDiscard;
  const pendingRef = useRef(state.pendingPaste);
  pendingRef.current = state.pendingPaste;
  const draft = useMemo(
    () => draftPayloadObject({ items: state.items, details: state.details, customerId: state.customerId }),
    [state.items, state.details, state.customerId],
  );
  const port = useMemo(
    () => ({
      dirty,
      draft,
      acceptDraft: (d: Record<string, unknown>) => decodeDraftPayload(d) !== null,
      loadEditorState: (d: Record<string, unknown>) => {
        const payload = decodeDraftPayload(d);
        if (payload) loadEditorState(payload);
      },
      reset,
      prepare: () => void prepare(),
      exportQuotation: () => void exportQuotation(),
      requestNewQuotation,
      cancelDiscard: () => {
        if (!confirmingRef.current) return false;
        cancelDiscard();
        return true;
      },
      cancelPendingPaste: () => {
        if (pendingRef.current === null) return false;
        cancelPendingPaste();
        return true;
      },
    }),
    [dirty, draft, loadEditorState, reset, prepare, exportQuotation, requestNewQuotation, cancelDiscard, cancelPendingPaste],
  );

  const previewsReady = state.previews !== null;
  const practice = Boolean(options.practice);
  const hasFilledLine = state.items.some(isFilledItem);

  return {
    ...state,
    dirty,
    busy,
    defaultUnit,
    previewsReady,
    canNew: !busy,
    canSaveDraft: practice ? !busy : !busy && !state.savingDraft && dirty,
    canPrepare: practice ? !busy : !busy && hasFilledLine,
    canExport: practice ? !busy : !busy && previewsReady,
    practice,
    reset,
    startNewQuotation,
    requestNewQuotation,
    cancelDiscard,
    loadEditorState,
    prepare,
    exportQuotation,
    saveDraft,
    openDraft,
    editRevision,
    setDetails,
    setCustomerId,
    faultFixed,
    applyPastedCopy,
    cancelPendingPaste,
    handleEditorPaste,
    pasteDetailsRow,
    lineOps,
    port,
    /** The new revision's quote number and number, for the action bar. */
    revisionLabel: state.revisionContext ? `${state.revisionContext.quoteNumber} · next revision ${padRevision(state.revisionContext.revision)}` : null,
  };
}

export type QuotationEditor = ReturnType<typeof useQuotationEditor>;
