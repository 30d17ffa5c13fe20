import { useCallback, useEffect, useState } from 'react';
import { useToast } from '../../components';
import { errorText } from '../../lib/error-text';
// Small pieces every administration screen shares.

/** Destructive actions are armed by typing the target's name; case and surrounding blanks do not count. */
export function typedMatches(typed: string, target: string): boolean {
  return typed.trim().toLowerCase() === target.toLowerCase();
}

/** The first ten characters of a service timestamp: its calendar date. */
export function datePart(timestamp: string | undefined | null): string {
  return (timestamp ?? '').slice(0, 10);
}

/** A pulsing block shown while a list or card loads. */
export function Pulse({ label, className = 'h-24' }: { label: string; className?: string }) {
  return <div role="status" aria-label={label} className={`${className} animate-pulse rounded-lg bg-paper-muted`} />;
}

/**
 * A list read when the screen opens. A failed read shows its text in a toast and as `loadError`;
 * `reloadQuietly` reads again after a change and keeps the list on screen when that fails.
 * The list function and text are fixed for the screen's life.
 */
export function useAdminList<R>(list: () => Promise<R[] | null | undefined>, loadFailure: string) {
  const { pushToast } = useToast();
  const [rows, setRows] = useState<R[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');

  const load = useCallback(() => {
    setLoading(true);
    setLoadError('');
    list()
      .then(
        (r) => setRows(r ?? []),
        (failure) => {
          const text = errorText(failure, loadFailure);
          setLoadError(text);
          pushToast('error', text);
        },
      )
      .finally(() => setLoading(false));
  }, [pushToast]);

  const reloadQuietly = useCallback(() => {
    list().then(
      (r) => setRows(r ?? []),
      () => {},
    );
  }, []);

  useEffect(load, [load]);

  return { rows, loading, loadError, load, reloadQuietly };
}
