// The recovery snapshot: unsaved work is written to the host a moment after the last edit, so
// a crash or a closed window loses at most that moment. One failure of each kind is logged per
// user; the snapshot is a safety net and its failures must not flood the console.
import { useCallback, useEffect, useRef } from 'react';
import * as RecoveryAPI from '../../bindings/recovery-api';
import { draftPayloadObject, type DraftPayload } from './draft-payload';
import { recoverySaveDelayMs, type EditorCore } from './editor-controller';
import type { EditorState } from './editor-state';

function snapshotText(payload: DraftPayload, now: Date): string {
  return JSON.stringify({ version: 1, savedAt: now.toISOString(), draft: draftPayloadObject(payload) });
}

/** Writes the snapshot while the work is unsaved; returns the call that clears it. */
export function useRecoverySnapshot(core: EditorCore, state: EditorState, dirty: boolean) {
  const { opts, stateRef } = core;
  const options = opts.current;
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

  return clearSnapshot;
}
