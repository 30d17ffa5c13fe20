// The saved record's controller: the order as last assigned, its confirmation number, its
// correction history, the customer PO PDF's badge, and where focus goes as the reconciliation
// sheet opens and closes or a source repair hands the view back.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { backend } from '../../../bindings/models';
import { AssignPurchaseOrderConfirmationNumber, GetPurchaseOrderHistory } from '../../../bindings/quotation';
import { useKeyedRead } from '../../../components';
import { errorText } from '../../../lib/error-text';
import type { CurrencyRow } from '../../../lib/money';
import { orderToEditorState } from '../editor/editor-state';
import { confirmationNumberOf } from '../record-text';
import { useSavedReconciliationHistory, type SavedReconciliationTransport } from './use-saved-reconciliation-history';
import type { SavedSessionRecords } from './saved-reconciliation';
import { savedRecordTotals, type SavedRecordTotals } from './saved-record';

type DocumentState = backend.PurchaseOrderDocumentStateDTO;

export type RepairReturn = { kind: 'repaired'; revision: number } | { kind: 'cancelled' };

export interface SavedPurchaseOrderViewProps {
  order: backend.PurchaseOrderDTO;
  currency: CurrencyRow;
  onBack: () => void;
  onCorrect?: () => void;
  canRepairSource?: boolean;
  onRepairSource?: () => void;
  onAssigned?: (order: backend.PurchaseOrderDTO) => void;
  documentInitialState?: DocumentState | null;
  onDocumentStateChange?: (state: DocumentState) => void;
  historyInitial?: backend.PurchaseOrderCorrectionDTO[] | null;
  historyInitialError?: string | null;
  reconciliationInitial?: backend.POReconciliationSessions | SavedSessionRecords | null;
  reconciliationInitialError?: string | null;
  reconciliationInitialSelection?: number | null;
  reconciliationTransport?: SavedReconciliationTransport;
  actorId?: number;
  actorName?: string;
  onReload?: () => void;
  repairReturn?: RepairReturn | null;
  onRepairReturnHandled?: () => void;
  /** Draws the totals; the stored figures are shown plainly without it. */
  renderTotals?: (args: SavedTotalsArgs) => ReactNode;
}

export interface SavedTotalsArgs {
  totals: SavedRecordTotals;
  currency: CurrencyRow;
  ppnBps: number;
  printedTotals: { subtotalMinor: number; discountMinor: number; ppnMinor: number; grandTotalMinor: number };
  sourceRevision: number;
}

const wideQuery = '(min-width: 1024px)';
const narrowWindow = '(max-width: 1023px)';

function mediaMatches(query: string, fallback: boolean): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(query).matches : fallback;
}

export function useWideScreen(): boolean {
  const [wide, setWide] = useState(() => mediaMatches(wideQuery, true));
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(wideQuery);
    const onChange = () => setWide(list.matches);
    onChange();
    list.addEventListener?.('change', onChange);
    return () => list.removeEventListener?.('change', onChange);
  }, []);
  return wide;
}

const copyFailed = 'The confirmation number could not be copied. Select it and copy it manually.';

export function useSavedRecord(props: SavedPurchaseOrderViewProps) {
  const { order: given, currency, onAssigned, onDocumentStateChange } = props;
  const [assigned, setAssigned] = useState<backend.PurchaseOrderDTO | null>(null);
  const order = assigned !== null && assigned.ID === given.ID && (assigned.Version ?? 0) >= (given.Version ?? 0) ? assigned : given;
  const [assigning, setAssigning] = useState(false);
  const [assignError, setAssignError] = useState<string | null>(null);
  const [copyNotice, setCopyNotice] = useState<string | null>(null);


  const [pdfKnown, setPdfKnown] = useState(Boolean(props.documentInitialState));
  const [pdfAttached, setPdfAttached] = useState(Boolean(props.documentInitialState?.Document));
  const [sheetOpen, setSheetOpen] = useState(false);
  const wide = useWideScreen();

  const heading = useRef<HTMLHeadingElement>(null);
  const toggle = useRef<HTMLDivElement>(null);
  const repairButton = useRef<HTMLSpanElement>(null);
  const sheetWasOpen = useRef(false);
  const handledReturn = useRef<RepairReturn | null>(null);

  const reconciliation = useSavedReconciliationHistory({
    orderId: order.ID,
    orderVersion: order.Version,
    initial: props.reconciliationInitial,
    initialError: props.reconciliationInitialError ?? null,
    initialSelection: props.reconciliationInitialSelection ?? null,
    transport: props.reconciliationTransport,
  });

  // History follows the order's id and version; an older run's answer is dropped.
  const historyGiven = Boolean(props.historyInitial);
  const historyRead = useKeyedRead(
    historyGiven ? null : () => GetPurchaseOrderHistory(order.ID),
    [order.ID, order.Version],
    (failure) => errorText(failure, 'The purchase order history could not be loaded.'),
    { forgetOnFailure: true },
  );
  const history = historyGiven ? (props.historyInitial ?? []) : (historyRead.value ?? []);
  const historyLoading = !historyGiven && historyRead.loading;
  const historyError = historyGiven ? (props.historyInitialError ?? null) : historyRead.error;

  // Focus on arrival: the page heading, unless a repair flow is handing the view back.
  useEffect(() => {
    if (!props.repairReturn) heading.current?.focus();
    // Only on arrival.
  }, []);

  useEffect(() => {
    const ret = props.repairReturn;
    if (!ret || handledReturn.current === ret) return;
    handledReturn.current = ret;
    if (ret.kind === 'repaired') {
      if (mediaMatches(narrowWindow, false)) toggle.current?.querySelector('button')?.focus();
      else document.getElementById('saved-rail-pane-heading')?.focus();
      reconciliation.announce(`Source repaired. Showing saved session revision ${ret.revision}.`);
    } else {
      repairButton.current?.querySelector('button')?.focus();
    }
    props.onRepairReturnHandled?.();
  });

  useEffect(() => {
    if (sheetOpen) {
      sheetWasOpen.current = true;
      document.getElementById('saved-sheet-pane-heading')?.focus();
    } else if (sheetWasOpen.current) {
      sheetWasOpen.current = false;
      toggle.current?.querySelector('button')?.focus();
    }
  }, [sheetOpen]);

  const assign = useCallback(async () => {
    setAssigning(true);
    setAssignError(null);
    setCopyNotice(null);
    try {
      const next = await AssignPurchaseOrderConfirmationNumber(order.ID);
      setAssigned(next);
      onAssigned?.(next);
    } catch (failure) {
      setAssignError(errorText(failure, 'The confirmation number could not be assigned.'));
    } finally {
      setAssigning(false);
    }
  }, [order.ID, onAssigned]);

  const copy = useCallback(async () => {
    try {
      if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
      await navigator.clipboard.writeText(confirmationNumberOf(order));
      setCopyNotice('Confirmation number copied.');
    } catch {
      setCopyNotice(copyFailed);
    }
  }, [order]);

  const editorForm = useMemo(() => orderToEditorState(order, currency), [order, currency]);
  const totalsArgs: SavedTotalsArgs = {
    totals: savedRecordTotals(order),
    currency,
    ppnBps: order.PpnBps ?? 0,
    printedTotals: editorForm.printedTotals,
    sourceRevision: order.SourceRevision ?? 0,
  };

  const onDocumentState = (state: DocumentState) => {
    setPdfKnown(true);
    setPdfAttached(Boolean(state.Document));
    onDocumentStateChange?.(state);
  };

  return {
    order,
    wide,
    sheetOpen,
    setSheetOpen,
    reconciliation,
    history,
    historyLoading,
    historyError,
    assigning,
    assignError,
    copyNotice,
    assign,
    copy,
    lines: editorForm.lines,
    totalsArgs,
    pdfAttached,
    pdfKnown,
    onDocumentState,
    refs: { heading, toggle, repairButton },
  };
}

export type SavedRecord = ReturnType<typeof useSavedRecord>;
