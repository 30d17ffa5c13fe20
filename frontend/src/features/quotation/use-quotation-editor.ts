// The controller of the one quotation being edited: its lines and details, when the work
// counts as unsaved, and what the page root reads. The work itself lives in the hooks it
// composes: the recovery snapshot, the host operations, what is loaded, line edits and pastes.
import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import { padRevision } from '../../lib/revision';
import { decodeDraftPayload, draftPayloadObject } from './draft-payload';
import { makeEditorCore, type QuotationEditorOptions } from './editor-controller';
import { defaultCustomerCode, defaultUnitOf, isEditorDirty, isFilledItem, type EditorDetails } from './editor-model';
import { editorReducer, initialEditorState, isUnchangedSinceExport, isUnchangedSinceSave, type EditorState } from './editor-state';
import { useEditorPastes } from './use-editor-pastes';
import { useLineOperations } from './use-line-operations';
import { useQuotationLoads } from './use-quotation-loads';
import { useQuotationOperations } from './use-quotation-operations';
import { useRecoverySnapshot } from './use-recovery-snapshot';
import { saveDraftControl } from './save-draft-control';

export function useQuotationEditor(options: QuotationEditorOptions) {
  const [state, dispatch] = useReducer(editorReducer, initialEditorState);
  const stateRef = useRef<EditorState>(state);
  stateRef.current = state;
  const opts = useRef(options);
  opts.current = options;

  const defaultUnit = defaultUnitOf(options.units, options.canonicalUnit);
  const unitRef = useRef(defaultUnit);
  unitRef.current = defaultUnit;

  // An exported quotation is issued and kept by the service, and a saved draft is kept too: until
  // either is changed, there is nothing in the editor to lose.
  const dirty =
    !isUnchangedSinceExport(state) &&
    !isUnchangedSinceSave(state) &&
    isEditorDirty({
      items: state.items,
      details: state.details,
      subjectBaseline: state.subjectBaseline,
      hasRevisionContext: state.revisionContext !== null,
    });
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  const core = useMemo(() => makeEditorCore({ dispatch, stateRef, opts, unitRef, dirtyRef }), []);
  const clearSnapshot = useRecoverySnapshot(core, state, dirty);

  // A client list that arrives or changes re-chooses the client.
  useEffect(() => {
    const next = defaultCustomerCode(options.customerOptions, stateRef.current.customerId);
    if (next !== stateRef.current.customerId) dispatch({ type: 'customer', customerId: next });
  }, [options.customerOptions]);

  useEffect(() => {
    if (options.units !== null) dispatch({ type: 'fillUnits', uom: defaultUnit });
  }, [options.units, defaultUnit]);

  const { busy, busyRef, prepare, exportQuotation, saveDraft } = useQuotationOperations(core, clearSnapshot);
  const loads = useQuotationLoads(core, clearSnapshot, busyRef);
  const { reset, cancelDiscard, requestNewQuotation, loadEditorState } = loads;
  const lineOps = useLineOperations(core);
  const pastes = useEditorPastes(core);
  const { cancelPendingPaste } = pastes;

  /** The field a refused prepare named was changed: its message has done its work. */
  const faultFixed = useCallback(() => dispatch({ type: 'faultFixed' }), []);
  const setDetails = useCallback((details: Partial<EditorDetails>) => dispatch({ type: 'details', details }), []);
  const setCustomerId = useCallback((customerId: number) => dispatch({ type: 'customer', customerId }), []);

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
  const draftButton = saveDraftControl({
    practice,
    busy,
    saving: state.savingDraft,
    dirty,
    draftOpen: state.draftId > 0,
    savedUnchanged: isUnchangedSinceSave(state),
    exportedUnchanged: isUnchangedSinceExport(state),
    revision: state.revisionContext !== null,
  });

  return {
    ...state,
    dirty,
    busy,
    defaultUnit,
    previewsReady,
    canNew: !busy,
    canSaveDraft: draftButton.enabled,
    /** The draft button's label, and why it cannot be used when it cannot. */
    saveDraftControl: draftButton,
    canPrepare: practice ? !busy : !busy && hasFilledLine,
    canExport: practice ? !busy : !busy && previewsReady,
    practice,
    ...loads,
    prepare,
    exportQuotation,
    saveDraft,
    setDetails,
    setCustomerId,
    faultFixed,
    ...pastes,
    lineOps,
    port,
    /** The new revision's quote number and number, for the action bar. */
    revisionLabel: state.revisionContext ? `${state.revisionContext.quoteNumber} · next revision ${padRevision(state.revisionContext.revision)}` : null,
  };
}

export type QuotationEditor = ReturnType<typeof useQuotationEditor>;
