// The controller of one open purchase-order draft or correction: it owns the editor state and
// composes the page's pipelines (saves, linking, Final Save), the quotation source beside the lines,
// the reconciliation session kept in step with the lines, and the actions the shell shows.
import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { quotationMatchOptions } from './editor-lines';
import type { EditorCore, PurchaseOrderEditorPageProps } from './editor-page-model';
import { isEditorDirty, orderToEditorState, purchaseOrderEditorReducer } from './editor-state';
import { focusByName } from './focus';
import type { QuotationItem } from './quotation-items';
import { hasAcknowledgedExtra } from '../reconciliation-session';
import type { KnownVersion } from '../record-text';
import { useDraftLink } from './use-draft-link';
import { usePurchaseOrderFinalSave } from './use-final-save';
import { usePurchaseOrderWrites } from './use-purchase-order-writes';
import { reconciliationTransport as serviceTransport, usePurchaseOrderReconciliation } from './use-reconciliation-session';
import { useShellActions } from './use-shell-actions';
import { useSourceReview, type EditorPhase } from './use-source-review';

export function usePurchaseOrderEditorPage(props: PurchaseOrderEditorPageProps) {
  const { order, currencyOptions = [], tutorial = false } = props;
  const [state, dispatch] = useReducer(purchaseOrderEditorReducer, undefined, () => orderToEditorState(order, props.currency));
  const stateRef = useRef(state);
  stateRef.current = state;
  const currency = currencyOptions.find((c) => c.code === state.currency) ?? props.currency;
  const currencyRef = useRef(currency);
  currencyRef.current = currency;

  const [correctionStarted, setCorrectionStarted] = useState(false);
  const correcting = props.mode === 'correction' || correctionStarted;
  const [phase, setPhase] = useState<EditorPhase>('entry');
  const [correctionReason, setCorrectionReason] = useState('');
  const [openMatchLineKey, setOpenMatchLineKey] = useState<string | null>(null);
  const [focusTarget, setFocusTarget] = useState<string | null>(null);
  const lastKnown = useRef<KnownVersion | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const source = useSourceReview({ props, tutorial, state, mounted }, phase);

  const reconciliationLines = useMemo(
    () =>
      state.lines.map((line, i) => ({
        clientKey: line.clientKey,
        persistedId: line.persistedId ?? null,
        dtoAlias: line.persistedClientKey,
        displayNumber: i + 1,
        quotationItemNo: line.quotationItemNo,
        quotationSubNo: line.quotationSubNo,
        values: {
          description: line.description,
          uom: line.uom,
          quantity: line.quantity,
          unitPrice: line.unitPrice,
          discountEnabled: line.discountEnabled,
          discountPercent: line.discountPercent,
        },
      })),
    [state.lines],
  );
  const actor = useMemo(() => ({ id: props.actorId ?? 0, name: props.actorName ?? 'You' }), [props.actorId, props.actorName]);
  const reconciliation = usePurchaseOrderReconciliation({
    transport: props.reconciliationTransport ?? serviceTransport,
    orderId: state.orderId,
    sourceState: state.sourceState,
    sourceQuotationId: order.QuotationID ?? 0,
    sourceRevision: order.SourceRevision ?? 0,
    poVersion: state.version,
    readOnly: correcting || tutorial,
    source: source.quoteSource,
    sourceLines: source.sourceLines,
    lines: reconciliationLines,
    currency,
    actor,
    getFieldValue: (key) => {
      if (key === 'header:paymentTerms') return stateRef.current.header.paymentTerms;
      if (key === 'header:incoterms') return stateRef.current.header.incoterms;
      return '';
    },
  });
  const rec = useRef(reconciliation);
  rec.current = reconciliation;

  const core: EditorCore = { props, tutorial, correcting, state, dispatch, stateRef, currencyRef, lastKnown, rec, mounted };
  const writes = usePurchaseOrderWrites(core, correctionReason);
  const draftLink = useDraftLink(core, writes, source);
  const finalSave = usePurchaseOrderFinalSave({ core, writes, source, setPhase, setCorrectionStarted });

  const addLine = () => {
    const n = stateRef.current.lines.length + 1;
    dispatch({ type: 'lineAdded', uom: props.uomOptions[0]?.value ?? '' });
    setOpenMatchLineKey(null);
    setFocusTarget(`Description for line ${n}`);
    rec.current.announce(`Line ${n} added.`);
  };

  const removeLine = (clientKey: string) => {
    const lines = stateRef.current.lines;
    const at = lines.findIndex((l) => l.clientKey === clientKey);
    if (at < 0) return;
    dispatch({ type: 'lineRemoved', key: lines[at].key });
    setOpenMatchLineKey(null);
    setFocusTarget(at < lines.length - 1 ? `Description for line ${at + 1}` : 'Add line');
    rec.current.announce(`Line ${at + 1} removed.`);
  };

  const ignoreQuotationItem = (item: QuotationItem) => {
    const keys = item.subItems.length > 0 ? item.subItems.map((sub) => `source:${item.itemNo}.${sub.subNo}:match`) : [`source:${item.itemNo}:match`];
    for (const key of keys) rec.current.acknowledgeMissing(key);
  };

  const matchOptions = useMemo(() => (source.sourceLines ? quotationMatchOptions(source.sourceLines, state.lines) : null), [source.sourceLines, state.lines]);

  useEffect(() => {
    if (focusTarget === null) return;
    focusByName(focusTarget);
    setFocusTarget(null);
  }, [focusTarget, state]);

  // Extra lines of a live draft are the customer's own; they are acknowledged as such without asking.
  useEffect(() => {
    if (state.sourceState !== 'live' || correcting) return;
    for (const item of reconciliation.items) {
      if (item.Kind !== 'extra_line' || item.Status !== 'unresolved' || !item.LineKey) continue;
      if (hasAcknowledgedExtra(item)) continue;
      reconciliation.acknowledgeExtra(item.Key, { silent: true });
    }
  }, [reconciliation.items, state.sourceState, correcting, reconciliation]);

  const dirty = isEditorDirty(state);
  useEffect(() => {
    props.onDirtyChange?.(isEditorDirty(state));
    // Reported on every change of the working copy.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state]);

  const { gateCount, gateMessage } = useShellActions({
    props,
    state,
    stateRef,
    currency,
    reconciliation,
    correcting,
    phase,
    dirty,
    reviewLoading: finalSave.reviewLoading,
    save: writes.save,
    startFinalSave: finalSave.startFinalSave,
    blockedActivate: finalSave.blockedActivate,
  });

  return {
    state,
    dispatch,
    stateRef,
    currency,
    correcting,
    phase,
    setPhase,
    correctionReason,
    setCorrectionReason,
    openMatchLineKey,
    setOpenMatchLineKey,
    matchOptions,
    addLine,
    removeLine,
    ignoreQuotationItem,
    reconciliation,
    rec,
    source,
    writes,
    draftLink,
    finalSave,
    gateCount,
    gateMessage,
  };
}
