import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from '../../components';
import { loadFailedText, outOfDateText, type ListFailureTexts } from './list-failure';
import type { SharedListRead } from './shared-list-read';

export type SharedListState<R> =
  | { status: 'loading' }
  | { status: 'failed'; message: string }
  // outOfDate: why reading the rows again failed; empty while they are the last read's own.
  | { status: 'ready'; rows: R[]; outOfDate: string };

export interface SharedListOptions {
  /** Start from the rows the last read brought, while the list is read again behind them. */
  showKept?: boolean;
}

/**
 * A list screen's side of a shared read: the list is read when the screen opens (joining a read
 * still under way) and again on `load`. A read that fails leaves the rows on screen and says why
 * over them; only a first read, with nothing to show, puts its failure in the list's place. The
 * source and the texts are fixed for the screen's life.
 */
export function useSharedList<R, K>(source: SharedListRead<R, K>, texts: ListFailureTexts, { showKept = false }: SharedListOptions = {}) {
  const { pushToast } = useToast();
  const [list, setList] = useState<SharedListState<R>>(() => {
    const kept = showKept ? source.rows() : undefined;
    return kept ? { status: 'ready', rows: kept, outOfDate: '' } : { status: 'loading' };
  });
  const [loading, setLoading] = useState(true);
  const listNow = useRef(list);
  listNow.current = list;
  // Answers reach only the screen that is still open and asked last.
  const asked = useRef(0);

  const load = useCallback(() => {
    const mine = ++asked.current;
    setLoading(true);
    setList((current) => (current.status !== 'ready' ? { status: 'loading' } : current.outOfDate ? { ...current, outOfDate: '' } : current));
    source.read().then(
      (rows) => {
        if (mine !== asked.current) return;
        setLoading(false);
        setList({ status: 'ready', rows, outOfDate: '' });
      },
      (failure) => {
        if (mine !== asked.current) return;
        setLoading(false);
        const text = listNow.current.status === 'ready' ? outOfDateText(failure, texts) : loadFailedText(failure, texts);
        setList((current) => (current.status === 'ready' ? { ...current, outOfDate: text } : { status: 'failed', message: text }));
        pushToast('error', text);
      },
    );
  }, [pushToast]);

  useEffect(() => {
    load();
    return () => {
      asked.current++;
    };
  }, [load]);

  /** An item the person removed: gone from the screen and from whatever a read still brings. */
  const remove = useCallback((key: K) => {
    source.remove(key);
    setList((current) => (current.status === 'ready' ? { ...current, rows: current.rows.filter((r) => source.keyOf(r) !== key) } : current));
  }, []);

  return { list, loading, load, remove };
}
