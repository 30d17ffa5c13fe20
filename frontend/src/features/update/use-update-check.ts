import { useCallback, useEffect, useRef, useState } from 'react';
import { CheckForUpdates } from '../../bindings/update-api';
import { useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import {
  fromUpdateInfo,
  isOfflineFailure,
  pageStorage,
  readCachedUpdateState,
  rememberDismissed,
  storeUpdateState,
  type UpdateState,
} from './update-state';

/** Asks the host for a newer version once each time `enabled` turns on. */
export function useUpdateCheck(enabled: boolean) {
  const { pushToast } = useToast();
  const [state, setState] = useState<UpdateState | null>(null);
  const stateRef = useRef<UpdateState | null>(null);
  stateRef.current = state;
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;

  const recheck = useCallback(async () => {
    try {
      const info = await CheckForUpdates();
      if (!enabledRef.current) return;
      const next = fromUpdateInfo(info, false);
      storeUpdateState(pageStorage(), next);
      setState(next);
    } catch (failure) {
      if (!enabledRef.current) return;
      if (isOfflineFailure(errorText(failure, ''))) {
        if (stateRef.current === null) setState(readCachedUpdateState(pageStorage()));
      } else {
        pushToast('error', "We couldn't check for updates.");
      }
    }
  }, [pushToast]);

  useEffect(() => {
    if (enabled) void recheck();
    else setState(null);
  }, [enabled, recheck]);

  const dismiss = useCallback(() => {
    const latest = stateRef.current?.Latest ?? '';
    rememberDismissed(pageStorage(), latest);
    setState(null);
  }, []);

  return { state, recheck, dismiss };
}
