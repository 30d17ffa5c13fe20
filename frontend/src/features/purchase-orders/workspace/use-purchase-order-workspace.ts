// Which purchase order is open behind the purchase-order tabs and in which phase. The page
// root owns one instance for its whole life, so switching tabs or visiting settings keeps it.
import { useCallback, useMemo, useRef, useState } from 'react';
import type { backend } from '../../../bindings/models';
import { GetPurchaseOrder } from '../../../bindings/quotation';

export type WorkspacePhase = 'list' | 'refreshing' | 'repair' | 'saved' | 'editor';

export interface WorkspaceState {
  draft: backend.PurchaseOrderDTO | null;
  correcting: boolean;
  refreshing: boolean;
  repairing: backend.PurchaseOrderReviewDTO | null;
}

export const closedWorkspace: WorkspaceState = { draft: null, correcting: false, refreshing: false, repairing: null };

export function workspacePhase(s: WorkspaceState): WorkspacePhase {
  if (s.draft === null) return 'list';
  if (s.refreshing) return 'refreshing';
  if (s.repairing !== null) return 'repair';
  return s.draft.State === 'saved' && !s.correcting ? 'saved' : 'editor';
}

/** Navigates to a page (asking first about unsaved changes) and runs `after` once accepted. */
export type GuardedRequest = (page: 'home' | 'po', after: () => void) => void;

export interface PurchaseOrderWorkspaceOptions {
  /** A reload after a cancelled correction failed; the workspace has closed the order. */
  onRefreshError?: (error: unknown) => void;
  /** Reads one purchase order; the bound method unless a caller lends another. */
  getPurchaseOrder?: (id: number) => Promise<backend.PurchaseOrderDTO>;
}

export interface PurchaseOrderWorkspaceValue extends WorkspaceState {
  phase: WorkspacePhase;
  open: (order: backend.PurchaseOrderDTO) => void;
  close: () => void;
  correct: () => void;
  correctionStarted: () => void;
  saved: (order: backend.PurchaseOrderDTO) => void;
  assigned: (order: backend.PurchaseOrderDTO) => void;
  repair: (review: backend.PurchaseOrderReviewDTO) => void;
  repaired: (order: backend.PurchaseOrderDTO) => void;
  cancelRepair: () => void;
  cancel: (request: GuardedRequest, setDirty: (dirty: boolean) => void) => void;
}

export function usePurchaseOrderWorkspace(options: PurchaseOrderWorkspaceOptions = {}): PurchaseOrderWorkspaceValue {
  const [state, setStateRaw] = useState<WorkspaceState>(closedWorkspace);
  // Operations read the latest state and generation even from callbacks held across renders.
  const live = useRef(state);
  const generation = useRef(0);
  const opts = useRef(options);
  opts.current = options;

  const setState = useCallback((next: WorkspaceState) => {
    live.current = next;
    setStateRaw(next);
  }, []);
  const replace = useCallback(
    (next: WorkspaceState) => {
      generation.current++;
      setState(next);
    },
    [setState],
  );

  const open = useCallback((order: backend.PurchaseOrderDTO) => replace({ ...closedWorkspace, draft: order }), [replace]);
  const close = useCallback(() => replace(closedWorkspace), [replace]);
  const correct = useCallback(() => setState({ ...live.current, correcting: true }), [setState]);
  const assigned = useCallback((order: backend.PurchaseOrderDTO) => setState({ ...live.current, draft: order }), [setState]);
  const repair = useCallback(
    (review: backend.PurchaseOrderReviewDTO) => replace({ ...live.current, refreshing: false, correcting: false, repairing: review }),
    [replace],
  );
  const cancelRepair = useCallback(() => setState({ ...live.current, repairing: null }), [setState]);

  const cancel = useCallback(
    (request: GuardedRequest, setDirty: (dirty: boolean) => void) => {
      if (!live.current.correcting) {
        request('home', () => {
          setDirty(false);
          close();
        });
        return;
      }
      const id = live.current.draft?.ID ?? 0;
      request('po', () => {
        setDirty(false);
        if (!id) {
          close();
          return;
        }
        const gen = ++generation.current;
        setState({ ...live.current, refreshing: true });
        const read = opts.current.getPurchaseOrder ?? GetPurchaseOrder;
        read(id).then(
          (order) => {
            if (gen !== generation.current) return;
            setState({ ...live.current, draft: order, correcting: false, refreshing: false });
          },
          (error: unknown) => {
            if (gen !== generation.current) return;
            close();
            opts.current.onRefreshError?.(error);
          },
        );
      });
    },
    [close, setState],
  );

  return useMemo(
    () => ({
      ...state,
      phase: workspacePhase(state),
      open,
      close,
      correct,
      correctionStarted: correct,
      saved: open,
      assigned,
      repair,
      repaired: open,
      cancelRepair,
      cancel,
    }),
    [state, open, close, correct, assigned, repair, cancelRepair, cancel],
  );
}
