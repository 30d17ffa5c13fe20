import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../lib/error-text';
import { useToast } from './toast';

/**
 * A list read when the screen opens. A failed read shows its text in a toast and as `loadError`;
 * `reloadQuietly` reads again after a change and keeps the list on screen when that fails.
 * Only the read begun last counts: one begun before a change (a deletion, say) may answer after
 * the read the change began, and would bring back what the change removed.
 * The list function and text are fixed for the screen's life.
 */
export function useLoadedList<R>(list: () => Promise<R[] | null | undefined>, loadFailure: string) {
  const { pushToast } = useToast();
  const [rows, setRows] = useState<R[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const lastRead = useRef(0);
  const lastLoad = useRef(0);

  const load = useCallback(() => {
    const mine = ++lastRead.current;
    lastLoad.current = mine;
    setLoading(true);
    setLoadError('');
    list()
      .then(
        (r) => {
          if (mine === lastRead.current) setRows(r ?? []);
        },
        (failure) => {
          if (mine !== lastRead.current) return;
          const text = errorText(failure, loadFailure);
          setLoadError(text);
          pushToast('error', text);
        },
      )
      .finally(() => {
        if (mine === lastLoad.current) setLoading(false);
      });
  }, [pushToast]);

  const reloadQuietly = useCallback(() => {
    const mine = ++lastRead.current;
    list().then(
      (r) => {
        if (mine === lastRead.current) setRows(r ?? []);
      },
      () => {},
    );
  }, []);

  useEffect(load, [load]);

  return { rows, loading, loadError, load, reloadQuietly };
}
