import { useCallback, useEffect, useRef, useState } from 'react';

export interface KeyedReadOptions<T> {
  /** Runs after an answer that counts, as when something must take focus once it is shown. */
  onAnswer?: (value: T) => void;
  /** A failed read also drops the last answer, rather than leaving it beside the failure. */
  forgetOnFailure?: boolean;
}

/**
 * A read that follows what it is about: it runs again whenever a part of `key` changes or
 * `retry` is called, and only the latest run's answer counts, so an answer for a record the
 * screen has moved past is dropped. A null `read` reads nothing (the value came with the screen).
 */
export function useKeyedRead<T>(
  read: (() => Promise<T>) | null,
  key: readonly unknown[],
  failureText: (failure: unknown) => string,
  options: KeyedReadOptions<T> = {},
) {
  const [value, setValue] = useState<T | null>(null);
  const [loading, setLoading] = useState(read !== null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const run = useRef(0);
  const latest = useRef({ read, failureText, options });
  latest.current = { read, failureText, options };
  const skip = read === null;

  useEffect(() => {
    const current = latest.current.read;
    if (current === null) return;
    const mine = ++run.current;
    setLoading(true);
    setError(null);
    current().then(
      (answer) => {
        if (mine !== run.current) return;
        setValue(answer);
        setLoading(false);
        latest.current.options.onAnswer?.(answer);
      },
      (failure) => {
        if (mine !== run.current) return;
        if (latest.current.options.forgetOnFailure) setValue(null);
        setError(latest.current.failureText(failure));
        setLoading(false);
      },
    );
    // The key's parts are the dependencies; the read itself is taken as it is when they change.
  }, [skip, attempt, ...key]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { value, loading, error, retry };
}
