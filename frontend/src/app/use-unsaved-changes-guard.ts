import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { describeUnsaved, isPageDirty, mustAsk, type DirtyPages } from './guard';
import type { PageId } from './pages';

interface Pending {
  target: PageId;
  after?: () => void;
  returnFocus: HTMLElement | null;
}

export interface GuardOptions {
  dirtyPages: DirtyPages;
  onDiscard: (page: PageId) => void;
  describe?: (page: PageId) => string;
}

/** Stands in front of page changes and asks before unsaved work is left. */
export function useUnsavedChangesGuard(page: PageId, navigate: (to: PageId) => void, options: GuardOptions) {
  const [dirty, setDirtyState] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  // Callers hold on to request(); it must see the latest page and flags.
  const live = useRef({ page, navigate, options, dirty, pending });
  live.current = { page, navigate, options, dirty, pending };
  const dirtyNow = isPageDirty(page, options.dirtyPages, dirty);

  const setDirty = useCallback((flag: boolean) => {
    live.current.dirty = flag;
    setDirtyState(flag);
  }, []);

  const isDirtyNow = () => {
    const { page: current, options: opts, dirty: guardDirty } = live.current;
    return isPageDirty(current, opts.dirtyPages, guardDirty);
  };

  const goOn = (p: Pending) => {
    if (p.after) p.after();
    else live.current.navigate(p.target);
  };

  const request = useCallback((target: PageId, after?: () => void) => {
    const { page: current, pending: previous } = live.current;
    if (mustAsk(current, target, after !== undefined, isDirtyNow())) {
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const inDialog = focused?.closest('[role="alertdialog"]') != null;
      const next = { target, after, returnFocus: inDialog ? (previous?.returnFocus ?? null) : focused };
      live.current.pending = next;
      setPending(next);
      return;
    }
    goOn({ target, after, returnFocus: null });
  }, []);

  const keepEditing = useCallback(() => {
    live.current.pending = null;
    setPending(null);
  }, []);

  // The question stands only while its answer matters: work that became saved while it was open (an
  // export whose answer came after the person asked to leave) loses nothing, so the request goes
  // on as if it had never had to ask, and "Discard" throws away nothing that is already kept.
  const settle = useCallback(() => {
    const p = live.current.pending;
    if (!p) return;
    live.current.pending = null;
    setPending(null);
    if (isDirtyNow()) {
      setDirty(false);
      live.current.options.onDiscard(live.current.page);
    }
    goOn(p);
  }, [setDirty]);

  // Before the browser paints, so a question that no longer holds is never shown.
  useLayoutEffect(() => {
    if (pending !== null && !dirtyNow) settle();
  }, [pending, dirtyNow, settle]);

  const describe = options.describe ?? describeUnsaved;
  const asking = pending !== null && dirtyNow;
  return {
    dirty,
    setDirty,
    pendingPage: asking ? pending.target : null,
    pendingDescription: asking ? describe(page) : '',
    pendingReturnFocus: asking ? pending.returnFocus : null,
    request,
    keepEditing,
    discard: settle,
  };
}
