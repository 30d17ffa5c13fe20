import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../lib/error-text';
import { useToast } from './toast';

/**
 * A list read when the screen opens. A failed read shows its text in a toast and as `loadError`;
 * `reloadQuietly` reads again after a change and keeps the list on screen when that fails.
 * The list function and text are fixed for the screen's life.
 */
export function useLoadedList<R>(list: () => Promise<R[] | null | undefined>, loadFailure: string) {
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
