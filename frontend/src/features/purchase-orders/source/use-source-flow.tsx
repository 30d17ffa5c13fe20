import { useCallback, useRef, useState, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import {
  CreatePurchaseOrderDraft,
  GetPurchaseOrder,
  ListPOSourceQuotations,
  ListPOSourceRevisions,
  ReviewPurchaseOrderSource,
  ValidatePOSource,
} from '../../../bindings/quotation';
import { useToast } from '../../../components';
import { errorText } from '../../../lib/error-text';
import { PurchaseOrderSourcePicker } from './source-picker';
import {
  revisionEntriesFrom,
  sourcePageFrom,
  sourceQueryFrom,
  type RevisionEntry,
  type SourceActivePO,
  type SourcePage,
  type SourcePageQuery,
  type SourceTarget,
  type ValidationAnswer,
} from './source-picker-state';

export async function loadSourcePage(query: SourcePageQuery): Promise<SourcePage> {
  return sourcePageFrom(await ListPOSourceQuotations(sourceQueryFrom(query)));
}

export async function loadSourceRevisions(quotationId: number): Promise<RevisionEntry[]> {
  return revisionEntriesFrom(await ListPOSourceRevisions(quotationId));
}

export async function validateSource(target: SourceTarget): Promise<ValidationAnswer> {
  const answer = await ValidatePOSource({ QuotationID: target.quotationId, RevisionNumber: target.revisionNumber });
  return { valid: answer.Valid, reason: answer.Reason ?? '' };
}

/** What the page root lends the source flow; read afresh on every use. */
export interface SourceFlowHost {
  /** The record open in the purchase-order workspace, if any. */
  openRecord: backend.PurchaseOrderDTO | null;
  /** The device's default received date for new purchase orders; may be empty. */
  defaultReceivedDate: string;
  /** Whether the purchase-order tour of the features tutorial is running. */
  tutorialTourRunning: boolean;
  /** Opens the tutorial's practice picker in place of the real one. */
  openTutorialPicker: () => void;
  /** The workspace's `open`. */
  openInWorkspace: (order: backend.PurchaseOrderDTO) => void;
  /** The workspace's `repair`: shows the source repair flow for the review. */
  repairInWorkspace: (review: backend.PurchaseOrderReviewDTO) => void;
  /** Fills a new draft's empty payment terms, Incoterms and received date from the device defaults. */
  applyDefaults: (order: backend.PurchaseOrderDTO) => backend.PurchaseOrderDTO;
  /** Navigates to the purchase-order page. */
  showPurchaseOrderPage: () => void;
  /** Asks the unsaved-changes guard for the purchase-order page, then runs `after`. */
  requestPurchaseOrderPage: (after: () => void) => void;
  /** Clears the guard's unsaved-changes flag. */
  clearUnsavedChanges: () => void;
}

type FlowMode = 'entry' | 'link' | 'repair';

export interface PurchaseOrderSourceFlow {
  /** The picker element; the root renders it once. */
  picker: ReactNode;
  /** The root suspends its shortcuts and the tutorial's automatic start while this is set. */
  pickerOpen: boolean;
  openForNewOrder: () => void;
  openForLink: () => void;
  openForRepair: () => void;
  closePicker: () => void;
  pendingLinkTarget: SourceTarget | null;
  clearLinkTarget: () => void;
  openPurchaseOrder: (id: number) => Promise<void>;
  createFromQuotation: (quotationId: number, revisionNumber: number) => Promise<void>;
}

/** Owns the source picker: why it is open, and what a confirmed source does. */
export function usePurchaseOrderSourceFlow(host: SourceFlowHost): PurchaseOrderSourceFlow {
  const { pushToast } = useToast();
  const hostRef = useRef(host);
  hostRef.current = host;
  const [pickerOpen, setPickerOpen] = useState(false);
  const [mode, setMode] = useState<FlowMode>('entry');
  const [repairId, setRepairId] = useState<number | null>(null);
  const [pendingLinkTarget, setPendingLinkTarget] = useState<SourceTarget | null>(null);
  // The confirmation reads the mode and repair id it was started under.
  const flow = useRef({ mode, repairId });
  flow.current = { mode, repairId };

  const openPicker = useCallback((next: FlowMode, id: number | null) => {
    setMode(next);
    setRepairId(id);
    setPickerOpen(true);
  }, []);

  const closePicker = useCallback(() => {
    setPickerOpen(false);
    setMode('entry');
    setRepairId(null);
  }, []);

  const openForNewOrder = useCallback(() => {
    setPendingLinkTarget(null);
    openPicker('entry', null);
  }, [openPicker]);

  const openForLink = useCallback(() => {
    if (hostRef.current.tutorialTourRunning) {
      hostRef.current.openTutorialPicker();
      return;
    }
    openPicker('link', null);
  }, [openPicker]);

  const openForRepair = useCallback(() => {
    const record = hostRef.current.openRecord;
    if (!record || record.State !== 'saved') return;
    setPendingLinkTarget(null);
    openPicker('repair', record.ID);
  }, [openPicker]);

  const clearLinkTarget = useCallback(() => setPendingLinkTarget(null), []);

  const openCreatedDraft = useCallback(
    (order: backend.PurchaseOrderDTO) => {
      const h = hostRef.current;
      h.clearUnsavedChanges();
      h.openInWorkspace(h.applyDefaults(order));
      h.showPurchaseOrderPage();
      pushToast('success', `Purchase order draft created from quotation ${order.QuoteNumber}, revision ${order.SourceRevision}.`);
    },
    [pushToast],
  );

  const openPurchaseOrder = useCallback(
    async (id: number) => {
      setPendingLinkTarget(null);
      let order: backend.PurchaseOrderDTO;
      try {
        order = await GetPurchaseOrder(id);
      } catch {
        pushToast('error', 'The purchase order could not be opened.');
        return;
      }
      const h = hostRef.current;
      h.clearUnsavedChanges();
      h.openInWorkspace(order);
      h.showPurchaseOrderPage();
    },
    [pushToast],
  );

  /**
   * Runs `work` once the unsaved-changes guard lets the open record go, so that nothing is
   * created or replaced before the user has answered. When the guard lets it through at once
   * the caller gets the work's own outcome; when it asks, the picker makes way for its
   * question, the call settles, and a later failure is reported here.
   */
  const behindGuard = useCallback(
    (work: () => Promise<void>, lateFailure: string): Promise<void> => {
      const started: { answered: boolean; run?: Promise<void> } = { answered: false };
      hostRef.current.requestPurchaseOrderPage(() => {
        const run = work();
        if (started.answered) run.catch((err: unknown) => pushToast('error', errorText(err, lateFailure)));
        else started.run = run;
      });
      started.answered = true;
      if (started.run) return started.run;
      closePicker();
      return Promise.resolve();
    },
    [closePicker, pushToast],
  );

  const createDraft = useCallback(
    async (target: SourceTarget) => {
      const order = await CreatePurchaseOrderDraft({
        QuotationID: target.quotationId,
        RevisionNumber: target.revisionNumber,
        ReceivedDate: hostRef.current.defaultReceivedDate,
      });
      openCreatedDraft(order);
      closePicker();
    },
    [closePicker, openCreatedDraft],
  );

  const createFromQuotation = useCallback(
    (quotationId: number, revisionNumber: number) =>
      behindGuard(() => createDraft({ quotationId, revisionNumber }), 'The purchase order could not be created.'),
    [behindGuard, createDraft],
  );

  const confirmSource = useCallback(
    async (target: SourceTarget) => {
      const { mode: current, repairId: id } = flow.current;
      const h = hostRef.current;
      if (current === 'repair') {
        if (id === null) throw new Error('The saved purchase order is no longer open.');
        const review = await ReviewPurchaseOrderSource({
          ID: id,
          QuotationID: target.quotationId,
          RevisionNumber: target.revisionNumber,
        });
        const now = hostRef.current;
        now.clearUnsavedChanges();
        now.repairInWorkspace(review);
        closePicker();
        now.showPurchaseOrderPage();
        return;
      }
      if (current === 'link') {
        setPendingLinkTarget(target);
        closePicker();
        h.showPurchaseOrderPage();
        return;
      }
      await behindGuard(() => createDraft(target), 'The purchase order could not be created.');
    },
    [closePicker, behindGuard, createDraft],
  );

  const openDraftFromPicker = useCallback(
    async (activePO: SourceActivePO) => {
      let order: backend.PurchaseOrderDTO;
      try {
        order = await GetPurchaseOrder(activePO.id);
      } catch {
        pushToast('error', 'The purchase order draft could not be opened.');
        return;
      }
      await behindGuard(async () => {
        const h = hostRef.current;
        h.clearUnsavedChanges();
        h.openInWorkspace(order);
        closePicker();
        h.showPurchaseOrderPage();
      }, 'The purchase order draft could not be opened.');
    },
    [closePicker, pushToast, behindGuard],
  );

  const picker = (
    <PurchaseOrderSourcePicker
      open={pickerOpen}
      mode={mode === 'repair' ? 'repair' : 'entry'}
      excludePOID={repairId ?? undefined}
      onClose={closePicker}
      onConfirm={confirmSource}
      onOpenDraft={(activePO) => void openDraftFromPicker(activePO)}
      loadPage={loadSourcePage}
      loadRevisions={loadSourceRevisions}
      validate={validateSource}
    />
  );

  return {
    picker,
    pickerOpen,
    openForNewOrder,
    openForLink,
    openForRepair,
    closePicker,
    pendingLinkTarget,
    clearLinkTarget,
    openPurchaseOrder,
    createFromQuotation,
  };
}
