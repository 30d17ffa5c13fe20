import { useCallback, useRef, useState } from 'react';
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

  const setDirty = useCallback((flag: boolean) => {
    live.current.dirty = flag;
    setDirtyState(flag);
  }, []);

  const request = useCallback((target: PageId, after?: () => void) => {
    const { page: current, options: opts, dirty: guardDirty, pending: previous } = live.current;
    const dirtyNow = isPageDirty(current, opts.dirtyPages, guardDirty);
    if (mustAsk(current, target, after !== undefined, dirtyNow)) {
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const inDialog = focused?.closest('[role="alertdialog"]') != null;
      const next = { target, after, returnFocus: inDialog ? (previous?.returnFocus ?? null) : focused };
      live.current.pending = next;
      setPending(next);
      return;
    }
    if (after) after();
    else live.current.navigate(target);
  }, []);

  const keepEditing = useCallback(() => {
    live.current.pending = null;
    setPending(null);
  }, []);

  const discard = useCallback(() => {
    const p = live.current.pending;
    if (!p) return;
    live.current.pending = null;
    setPending(null);
    setDirty(false);
    live.current.options.onDiscard(live.current.page);
    if (p.after) p.after();
    else live.current.navigate(p.target);
  }, [setDirty]);

  const describe = options.describe ?? describeUnsaved;
  return {
    dirty,
    setDirty,
    pendingPage: pending?.target ?? null,
    pendingDescription: pending ? describe(page) : '',
    pendingReturnFocus: pending?.returnFocus ?? null,
    request,
    keepEditing,
    discard,
  };
}
