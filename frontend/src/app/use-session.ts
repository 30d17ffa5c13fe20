import { useCallback, useEffect, useRef, useState } from 'react';
import { CheckSession, Logout, RenewSession, RestoreSession, ServiceAddress } from '../bindings/auth-api';
import type { backend } from '../bindings/models';
import { useBusyAction, useToast } from '../components';
import { markEveryoneSignedOut, provideSignInAgain } from '../lib/error-text';
import { unreachableText } from '../lib/service-reach';
import { renewFallbackText, sessionCheckIntervalMs, sessionEndedText, sessionVerdict } from './session';

/**
 * The sign-in session: restored at start, checked every minute while signed in,
 * renewed on request, ended by the service or by the user. A session that ends by
 * itself keeps the workspace; `resetWorkspace` runs only for a sign-out or when a
 * different user signs in afterwards.
 */
export function useSession(resetWorkspace: () => void) {
  const { pushToast } = useToast();
  const [user, setUser] = useState<backend.AuthUserDTO | null>(null);
  const [checking, setChecking] = useState(true);
  const [sessionEnded, setSessionEnded] = useState(false);
  const [expiresAt, setExpiresAt] = useState<string | null>(null);
  const [canRenew, setCanRenew] = useState(false);
  const [lastCheckAt, setLastCheckAt] = useState(() => Date.now());
  const renewal = useBusyAction();
  const { run: runRenewal, clearError: clearRenewError } = renewal;
  const endedUser = useRef<backend.AuthUserDTO | null>(null);
  const userRef = useRef(user);
  userRef.current = user;
  const resetRef = useRef(resetWorkspace);
  resetRef.current = resetWorkspace;

  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => RestoreSession())
      .then(
        (restored) => live && restored && setUser(restored),
        () => {},
      )
      .finally(() => live && setChecking(false));
    return () => {
      live = false;
    };
  }, []);

  const endSession = useCallback(() => {
    markEveryoneSignedOut(false);
    endedUser.current = userRef.current;
    setSessionEnded(true);
    setUser(null);
    setExpiresAt(null);
    setCanRenew(false);
    pushToast('error', sessionEndedText);
  }, [pushToast]);

  // The restore that signed everyone out ended this session too: leaving for the sign-in screen
  // needs no answer from the service.
  useEffect(() => provideSignInAgain(endSession), [endSession]);

  const takeActive = (status: backend.SessionStatus) => {
    if (status.User) setUser(status.User);
    setExpiresAt(status.ExpiresAt ? status.ExpiresAt : null);
    setCanRenew(status.CanRenew === true);
  };

  const signedIn = user !== null;
  useEffect(() => {
    if (!signedIn) return;
    const timer = setInterval(() => {
      setLastCheckAt(Date.now());
      CheckSession().then(
        (status) => {
          if (userRef.current === null) return;
          const verdict = sessionVerdict(status?.State);
          if (verdict === 'active') takeActive(status);
          else if (verdict === 'end') endSession();
        },
        () => {},
      );
    }, sessionCheckIntervalMs);
    return () => clearInterval(timer);
  }, [signedIn, endSession]);

  const renew = useCallback(
    () =>
      runRenewal(
        async () => {
          let status: backend.SessionStatus;
          try {
            status = await RenewSession();
          } finally {
            setLastCheckAt(Date.now());
          }
          const verdict = sessionVerdict(status?.State);
          if (verdict === 'active') {
            takeActive(status);
            pushToast('success', 'Your session was extended.');
          } else if (verdict === 'end') {
            endSession();
          } else if (status?.State === 'unreachable') {
            const address = await ServiceAddress().catch(() => '');
            const cause = status.Message ? ` (${status.Message})` : '';
            return `${unreachableText(address ?? '')}${cause}`;
          } else {
            return status?.Message ? status.Message : renewFallbackText;
          }
        },
        () => renewFallbackText,
      ),
    [runRenewal, endSession, pushToast],
  );

  const signIn = useCallback((next: backend.AuthUserDTO) => {
    const before = endedUser.current;
    if (before !== null && before.ID !== next.ID) resetRef.current();
    markEveryoneSignedOut(false);
    endedUser.current = null;
    setSessionEnded(false);
    clearRenewError();
    setLastCheckAt(Date.now());
    setUser(next);
  }, [clearRenewError]);

  /** Signs out on the host (a failure there is ignored), then forgets the session. */
  const signOut = useCallback(async (beforeClear: (user: backend.AuthUserDTO | null) => void) => {
    const leaving = userRef.current;
    try {
      await Logout();
    } catch {
      // Signing out locally never waits on the service.
    }
    markEveryoneSignedOut(false);
    endedUser.current = null;
    setSessionEnded(false);
    beforeClear(leaving);
    setUser(null);
    setExpiresAt(null);
    setCanRenew(false);
    clearRenewError();
    resetRef.current();
  }, [clearRenewError]);

  return {
    user,
    setUser,
    checking,
    sessionEnded,
    expiresAt,
    canRenew,
    lastCheckAt,
    renewBusy: renewal.busy,
    renewError: renewal.error,
    renew,
    signIn,
    signOut,
  };
}
