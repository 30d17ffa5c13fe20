import { useCallback, useState } from 'react';

/**
 * One action the user started and may try again: `busy` while it runs, so its buttons wait, and
 * the failure's text in `error` until the next attempt. The work answers a refusal it was given
 * as text; a thrown failure becomes `failureText(failure)`.
 */
export function useBusyAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = useCallback(async (work: () => Promise<string | null | void>, failureText: (failure: unknown) => string) => {
    setBusy(true);
    setError(null);
    try {
      const refused = await work();
      if (refused) setError(refused);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  }, []);

  const clearError = useCallback(() => setError(null), []);
  /** Refuses the action before it starts, as when the form's own check fails. */
  const refuse = useCallback((text: string) => setError(text), []);
  /** Forgets the attempt altogether, as when the person it was for is gone. */
  const reset = useCallback(() => {
    setBusy(false);
    setError(null);
  }, []);

  return { busy, error, run, clearError, refuse, reset };
}
