// The controller of one open purchase-order draft or correction: it owns the editor
// state and runs every write (first save, draft saves, corrections, linking, Final Save),
// answers version conflicts in a dialog, and keeps the reconciliation session in step.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { backend } from '../../bindings/models';
import {
  CorrectPurchaseOrder,
  CreatePurchaseOrderBlankDraft,
  FinalizePurchaseOrder,
  GetPurchaseOrderReview,
  LinkPurchaseOrderDraftSource,
  PreviewPurchaseOrderDraftLink,
  UpdatePurchaseOrderDraft,
} from '../../bindings/quotation';
import { Notice } from '../../components';
import { errorText } from '../../lib/error-text';
import type { CurrencyRow } from '../../lib/money';
import { CustomerPoDocumentCard } from '../po-document';
import { buildDraftLinkInput, buildFinalizeInput as buildFinalizeInputFrom, compareWithSource, currencyRemedyText, evaluateReview, keepEnteredDecisions, linkConflictMessage } from './comparison';
import { PurchaseOrderConflictDialog } from './conflict-dialog';
import { PurchaseOrderEditor, type LineCommitValue, type QuoteSource } from './editor-body';
import { PurchaseOrderSourceCard, PurchaseOrderTotalsCard } from './editor-cards';
import { finalSaveBlockedAnnouncement, finalSaveBlockedMessage, quotationMatchOptions, type MatchOption } from './editor-lines';
import { focusByName, focusFirst } from './focus';
import { isEditorDirty, orderToEditorState, purchaseOrderEditorReducer, type PurchaseOrderEditorState } from './editor-state';
import { trimUnicodeSpace } from './numbers';
import type { QuotationItem } from './quotation-items';
import { isSavedRecordConflict, newestKnownVersion, type KnownVersion } from './record-text';
import { FinalSaveStep } from './review-step';
import { calculatePurchaseOrderTotals } from './totals';
import type { LineField } from './reconciliation-session';
import { reconciliationTransport as serviceTransport, usePurchaseOrderReconciliation, type ReconciliationTransport } from './use-reconciliation-session';
import { buildPurchaseOrderUpdateInput, classifyWriteResult, correctionReasonError, purchaseOrderValidationIssues } from './write-input';

export interface LinkTarget {
  quotationId: number;
  revisionNumber: number;
}

export interface PurchaseOrderShellActions {
  mode: 'draft' | 'correction';
  dirty: boolean;
  saving: boolean;
  reviewLoading: boolean;
  sourceLess: boolean;
  unresolvedCount: number;
  blockedMessage: string | null;
  onSave: () => void;
  onFinalSave: () => void;
  onCancel: () => void;
  onBlockedActivate: () => void;
}

export interface PurchaseOrderEditorPageProps {
  order: backend.PurchaseOrderDTO;
  currency: CurrencyRow;
  currencyOptions?: readonly CurrencyRow[];
  uomOptions: readonly MatchOption[];
  incotermOptions: readonly MatchOption[];
  onLinkQuotation?: () => void;
  pendingLinkTarget?: LinkTarget | null;
  onLinkTargetHandled?: () => void;
  onLinked?: (order: backend.PurchaseOrderDTO) => void;
  onSaved?: (order: backend.PurchaseOrderDTO, correcting: boolean) => void;
  onCancel?: () => void;
  onDirtyChange?: (dirty: boolean) => void;
  onCorrectionStart?: () => void;
  mode?: 'draft' | 'correction';
  actionsInShell?: boolean;
  onShellActions?: (actions: PurchaseOrderShellActions | null) => void;
  reconciliationTransport?: ReconciliationTransport;
  actorId?: number;
  actorName?: string;
  tutorial?: boolean;
  tutorialReview?: backend.PurchaseOrderReviewDTO | null;
  onTutorialAction?: () => void;
  tutorialReveal?: string | null;
}

type SaveOutcome =
  | { kind: 'saved'; order: backend.PurchaseOrderDTO }
  | { kind: 'conflict'; conflict: backend.PurchaseOrderConflictDTO }
  | { kind: 'savedRecord' }
  | { kind: 'error'; message: string };

interface InFlightSave {
  promise: Promise<SaveOutcome>;
  notified: boolean;
}

const emptyAnswer = 'The server answered without a saved record. Try again.';
const saveFallback = 'The purchase order could not be saved. Try again.';
const syncFailed = 'The reconciliation could not be saved. Your draft is stored; saving again retries the sync.';
const savedElsewhereLink = 'This purchase order was saved by someone else; reopen it before linking.';
const savedElsewhereDocument = 'This purchase order was saved by someone else; reopen it before attaching the customer PO PDF.';
const noLines = 'Add at least one line before Final Save.';
const noPoNumber = 'A customer PO number is required before the PO can be saved.';

const quoteSourceOf = (source: backend.PurchaseOrderSourceDTO | null | undefined): QuoteSource | null =>
  source ? { paymentTerms: source.PaymentTerms ?? '', incoterms: source.Incoterms ?? '' } : null;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function PurchaseOrderEditorPage(props: PurchaseOrderEditorPageProps) {
  const { order, currencyOptions = [], tutorial = false, actionsInShell = false } = props;
  const [state, dispatch] = useReducer(purchaseOrderEditorReducer, undefined, () => orderToEditorState(order, props.currency));
  const stateRef = useRef(state);
  stateRef.current = state;
  const currency = currencyOptions.find((c) => c.code === state.currency) ?? props.currency;
  const currencyRef = useRef(currency);
  currencyRef.current = currency;

  const [correctionStarted, setCorrectionStarted] = useState(false);
  const correcting = props.mode === 'correction' || correctionStarted;
  const [phase, setPhase] = useState<'entry' | 'confirm'>('entry');
  const [review, setReview] = useState<backend.PurchaseOrderReviewDTO | null>(null);
  const [reviewLoading, setReviewLoading] = useState(false);
  const [documentConfirmed, setDocumentConfirmed] = useState(false);
  const [assignConfirmation, setAssignConfirmation] = useState(false);
  const [finalizing, setFinalizing] = useState(false);
  const [correctionReason, setCorrectionReason] = useState('');
  const [conflict, setConflict] = useState<backend.PurchaseOrderConflictDTO | null>(null);
  const conflictRef = useRef(conflict);
  conflictRef.current = conflict;
  const [conflictOrigin, setConflictOrigin] = useState<'save' | 'finalize'>('save');
  const [linking, setLinking] = useState(false);
  const [linkError, setLinkError] = useState<string | null>(null);
  const [quoteSource, setQuoteSource] = useState<QuoteSource | null>(null);
  const [sourceLines, setSourceLines] = useState<backend.PurchaseOrderSourceLineDTO[] | null>(null);
  const [openMatchLineKey, setOpenMatchLineKey] = useState<string | null>(null);
  const [focusTarget, setFocusTarget] = useState<string | null>(null);
  const [syncError, setSyncError] = useState<string | null>(null);

  const lastField = useRef<string | null>(null);
  const lastLine = useRef<{ clientKey: string; field: LineField } | null>(null);
  const reviewLoadedFor = useRef(0);
  const lastKnown = useRef<KnownVersion | null>(null);
  const pendingCreation = useRef<Promise<KnownVersion> | null>(null);
  const inFlight = useRef<InFlightSave | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---------- Reconciliation ----------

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
    source: quoteSource,
    sourceLines,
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

  // ---------- Writes ----------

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
  }, []);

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
          return { kind: 'error', message: errorText(failure, saveFallback) };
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

  const showConflict = (next: backend.PurchaseOrderConflictDTO, origin: 'save' | 'finalize') => {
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
      saveFailed(errorText(failure, saveFallback));
    }
  };

  // ---------- Linking ----------

  const link = async (target: LinkTarget) => {
    setLinking(true);
    setLinkError(null);
    let sourceCurrency: string | null = null;
    try {
      const outcome = await saveDraftOnce(false);
      if (outcome.kind === 'conflict') throw new Error(linkConflictMessage(outcome.conflict));
      if (outcome.kind === 'savedRecord') throw new Error(savedElsewhereLink);
      if (outcome.kind === 'error') throw new Error(outcome.message);
      const saved = outcome.order;
      const preview = await PreviewPurchaseOrderDraftLink(saved.ID, target.quotationId, target.revisionNumber);
      sourceCurrency = preview.Source?.Currency ?? null;
      const latest: PurchaseOrderEditorState = {
        ...stateRef.current,
        orderId: saved.ID,
        version: newestKnownVersion(saved.ID, saved.Version, lastKnown.current),
      };
      const kept = keepEnteredDecisions(compareWithSource(latest, preview.Source, currencyRef.current));
      const built = buildDraftLinkInput({ state: latest, review: preview, currency: currencyRef.current, ...kept, taxChoice: 'keep' });
      if (!built.input) throw new Error(built.error || 'The purchase order could not be linked.');
      const result = classifyWriteResult(await LinkPurchaseOrderDraftSource(built.input));
      if (result.kind === 'conflict') throw new Error(linkConflictMessage(result.conflict));
      if (result.kind === 'savedRecord') throw new Error(savedElsewhereLink);
      if (result.kind === 'empty') throw new Error('The server answered without a linked purchase order.');
      dispatch({ type: 'saveSucceeded', order: result.order, currency: currencyRef.current });
      lastKnown.current = { id: result.order.ID, version: result.order.Version };
      setQuoteSource(quoteSourceOf(preview.Source));
      setSourceLines(preview.Source?.Lines ?? []);
      reviewLoadedFor.current = result.order.ID;
      rec.current.reload();
      props.onLinked?.(result.order);
    } catch (failure) {
      let text = errorText(failure, saveFallback);
      const s = stateRef.current;
      const remedy = sourceCurrency ? currencyRemedyText(s.sourceState, s.currency, sourceCurrency) : '';
      if (remedy !== '') text += ' ' + remedy;
      if (mounted.current) setLinkError(text);
    } finally {
      if (mounted.current) setLinking(false);
    }
  };

  const handledTarget = useRef<LinkTarget | null>(null);
  useEffect(() => {
    const target = props.pendingLinkTarget;
    if (!target || handledTarget.current === target) return;
    handledTarget.current = target;
    props.onLinkTargetHandled?.();
    void link(target);
    // Each target object is taken over once; the rest of the page is read through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.pendingLinkTarget]);

  // ---------- Final Save ----------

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
      setQuoteSource(quoteSourceOf(loaded.Source));
      setSourceLines(loaded.Source?.Lines ?? []);
      reviewLoadedFor.current = target.id;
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
      saveFailed(errorText(failure, saveFallback));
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
      saveFailed(errorText(failure, saveFallback));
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

  // ---------- Lines, matches and focus ----------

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

  const matchOptions = useMemo(() => (sourceLines ? quotationMatchOptions(sourceLines, state.lines) : null), [sourceLines, state.lines]);

  useEffect(() => {
    if (focusTarget === null) return;
    focusByName(focusTarget);
    setFocusTarget(null);
  }, [focusTarget, state]);

  // ---------- Loading the source of a stored draft ----------

  const loadRun = useRef(0);
  useEffect(() => {
    if (phase !== 'entry') return;
    if (tutorial) {
      if (props.tutorialReview) {
        setQuoteSource(quoteSourceOf(props.tutorialReview.Source));
        setSourceLines(props.tutorialReview.Source?.Lines ?? []);
      }
      return;
    }
    const id = state.orderId;
    if (id < 1 || state.sourceState !== 'live' || reviewLoadedFor.current === id) return;
    reviewLoadedFor.current = id;
    const run = ++loadRun.current;
    GetPurchaseOrderReview(id).then(
      (loaded) => {
        if (run !== loadRun.current || !mounted.current) return;
        setQuoteSource(quoteSourceOf(loaded.Source));
        setSourceLines(loaded.Source?.Lines ?? []);
      },
      () => {
        if (run !== loadRun.current || !mounted.current) return;
        setQuoteSource(null);
        setSourceLines(null);
      },
    );
  }, [phase, tutorial, props.tutorialReview, state.orderId, state.sourceState]);

  // Extra lines of a live draft are the customer's own; they are acknowledged as such without asking.
  useEffect(() => {
    if (state.sourceState !== 'live' || correcting) return;
    for (const item of reconciliation.items) {
      if (item.Kind !== 'extra_line' || item.Status !== 'unresolved' || !item.LineKey) continue;
      if ((item.History ?? []).some((event) => event.Resolution === 'acknowledged_extra')) continue;
      reconciliation.acknowledgeExtra(item.Key, { silent: true });
    }
  }, [reconciliation.items, state.sourceState, correcting, reconciliation]);

  const dirty = isEditorDirty(state);
  useEffect(() => {
    props.onDirtyChange?.(isEditorDirty(state));
    // Reported on every change of the working copy.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state]);

  // ---------- Gate and shell actions ----------

  const issues = useMemo(() => purchaseOrderValidationIssues(state, currency), [state, currency]);
  const gateCount = issues.length + reconciliation.blockingCount;
  const gateMessage = finalSaveBlockedMessage([...issues.map((i) => i.label), ...reconciliation.blockers.map((b) => b.label)]);

  const handlers = useRef({ save, startFinalSave, blockedActivate, onCancel: props.onCancel });
  handlers.current = { save, startFinalSave, blockedActivate, onCancel: props.onCancel };
  const stable = useMemo(
    () => ({
      onSave: () => void handlers.current.save(stateRef.current.version, false),
      onFinalSave: () => void handlers.current.startFinalSave(),
      onCancel: () => handlers.current.onCancel?.(),
      onBlockedActivate: () => handlers.current.blockedActivate(),
    }),
    [],
  );
  const onShellActions = useRef(props.onShellActions);
  onShellActions.current = props.onShellActions;
  const shellMode = correcting ? 'correction' : 'draft';
  const sourceLess = state.sourceState !== 'live';
  useEffect(() => {
    if (!actionsInShell || phase !== 'entry') {
      onShellActions.current?.(null);
      return;
    }
    onShellActions.current?.({
      mode: shellMode,
      dirty,
      saving: state.saving,
      reviewLoading,
      sourceLess,
      unresolvedCount: gateCount,
      blockedMessage: gateCount > 0 ? gateMessage : null,
      ...stable,
    });
  }, [actionsInShell, phase, shellMode, dirty, state.saving, reviewLoading, sourceLess, gateCount, gateMessage, stable]);
  useEffect(() => () => onShellActions.current?.(null), []);

  // ---------- Rendering ----------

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
        <Notice tone="danger">{`The quotation comparison could not be loaded. ${reconciliation.error || 'Try again.'}`}</Notice>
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

function stripSourceBasis(input: backend.PurchaseOrderUpdateInput): Omit<backend.PurchaseOrderUpdateInput, 'Currency' | 'TaxZone' | 'TaxType' | 'ServiceCategory'> {
  const { Currency: _c, TaxZone: _z, TaxType: _t, ServiceCategory: _s, ...rest } = input;
  return rest;
}

function buildFinalizeInput(
  state: PurchaseOrderEditorState,
  review: backend.PurchaseOrderReviewDTO,
  currency: CurrencyRow,
  kept: ReturnType<typeof keepEnteredDecisions>,
  documentConfirmed: boolean,
  assignConfirmation: boolean,
) {
  return buildFinalizeInputFrom({
    state,
    source: review.Source,
    currency,
    documentState: review.DocumentState,
    decisions: kept.decisions,
    acknowledgedMissing: kept.acknowledgedMissing,
    acknowledgedExtra: kept.acknowledgedExtra,
    absenceConfirmed: documentConfirmed,
    assignConfirmationNumber: assignConfirmation,
  });
}
