import { useCallback, useEffect, useRef, useState } from 'react';
import { ClearRecovery, LoadRecovery, SaveRecovery } from '../bindings/recovery-api';
import { useBusyAction } from '../components';
import { errorText } from '../lib/error-text';
import type { EditorPort } from './editor-port';
import { parseRecoverySnapshot, recoveryLabel, recoverySaveDelayMs, snapshotText, type RecoverySnapshot } from './recovery';

export interface RecoveryOffer {
  snapshot: RecoverySnapshot;
  label: string;
}

/**
 * The crash-recovery snapshot of the quotation editor: offered after sign-in when
 * one was left behind, written 1500 ms after the last edit while the editor holds
 * unsaved work, and cleared whenever that work is saved, exported or dropped.
 * Failures never reach the user; the first after a change of user goes to the console.
 */
export function useRecovery(userId: number | null, editor: EditorPort) {
  const [offer, setOffer] = useState<RecoveryOffer | null>(null);
  const discarding = useBusyAction();
  const { reset: resetDiscard, clearError } = discarding;
  const warned = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef({ userId, editor });
  live.current = { userId, editor };

  const warn = useCallback((what: string, failure: unknown) => {
    if (warned.current) return;
    warned.current = true;
    console.error(what, failure);
  }, []);

  const cancelSave = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const clearSnapshot = useCallback(
    (id: number | null) => {
      cancelSave();
      if (id !== null && id > 0) ClearRecovery(id).catch((f) => warn('clear recovery snapshot failed', f));
    },
    [cancelSave, warn],
  );

  // A new user: forget the old offer and look for this user's snapshot.
  const canRestore = editor.loadEditorState !== undefined;
  useEffect(() => {
    setOffer(null);
    resetDiscard();
    warned.current = false;
    if (userId === null || !canRestore) return;
    LoadRecovery(userId).then(
      (text) => {
        const now = live.current;
        if (now.userId !== userId || now.editor.dirty) return;
        const snapshot = parseRecoverySnapshot(text, now.editor.acceptDraft);
        if (snapshot) setOffer({ snapshot, label: recoveryLabel(snapshot.savedAt) });
      },
      (f) => live.current.userId === userId && warn('load recovery snapshot failed', f),
    );
  }, [userId, canRestore, warn, resetDiscard]);

  // Each edit restarts the delayed write while there is unsaved work and no offer.
  const { dirty, draft } = editor;
  useEffect(() => {
    cancelSave();
    if (userId === null || !dirty || offer !== null || draft === null) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      SaveRecovery(userId, snapshotText(draft, new Date())).catch((f) => warn('save recovery snapshot failed', f));
    }, recoverySaveDelayMs);
    return cancelSave;
  }, [userId, dirty, draft, offer, cancelSave, warn]);

  const restore = useCallback(() => {
    const { editor: ed, userId: id } = live.current;
    if (!offer || !ed.loadEditorState) return;
    ed.loadEditorState(offer.snapshot.draft);
    setOffer(null);
    clearError();
    clearSnapshot(id);
  }, [offer, clearSnapshot, clearError]);

  const { run } = discarding;
  const discard = useCallback(async () => {
    const id = live.current.userId;
    if (id === null) return;
    await run(
      async () => {
        await ClearRecovery(id);
        setOffer(null);
      },
      (failure) => errorText(failure, 'The unsaved work could not be discarded.'),
    );
  }, [run]);

  return { offer, busy: discarding.busy, error: discarding.error, restore, discard, clearSnapshot };
}
