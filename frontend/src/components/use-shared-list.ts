import { useCallback, useEffect, useRef, useState } from 'react';
import { listFailure, loadFailedText, outOfDateText, type ListFailureTexts } from './list-failure';
import type { SharedListRead } from './shared-list-read';
import { useTransferProgress } from './use-transfer-progress';
import { signedOutByRestoreText } from '../lib/error-text';

// why: the failure's cause as a sentence, empty when it names none, for a screen that says the
// failures of several lists in one notice.
export type SharedListState<R> =
  | { status: 'loading' }
  | { status: 'failed'; message: string; why: string }
  // outOfDate: why reading the rows again failed; empty while they are the last read's own.
  | { status: 'ready'; rows: R[]; outOfDate: string; why: string };

/** How far a read of the list has come, for a list whose host says so. */
export interface SharedListProgress<P> {
  ask: () => Promise<P>;
  words: (progress: P) => string | null;
}

const noProgress: SharedListProgress<null> = { ask: () => Promise.resolve(null), words: () => null };

/**
 * A list screen's side of a shared read, the one way every list of the page reads: the screen
 * starts from the rows the last read brought and reads the list when it opens (joining a read still
 * under way) and again on `load`. A read that fails leaves the rows on screen and says why over
 * them, in the system's own plain words; only a first read, with nothing to show, puts its failure
 * in the list's place. The screen says it there and only there: a floating notice would cover the
 * rows' own controls, and several lists failing at once would each raise one. A change the person makes to the list while its read is out begins a new
 * read at once, so nothing older than the change is shown as current nor keeps Refresh disabled;
 * the rows the change's answer gave are on screen meanwhile, or, where it gave none, `fromBefore`
 * says the rows are from before it until the new read lands.
 * The source, texts and progress are fixed for the screen's life.
 */
export function useSharedList<R, K, P = null>(source: SharedListRead<R, K>, texts: ListFailureTexts, progressOf?: SharedListProgress<P>) {
  const [list, setList] = useState<SharedListState<R>>(() => {
    const kept = source.rows() ?? source.soFar();
    return kept ? { status: 'ready', rows: kept, outOfDate: '', why: '' } : { status: 'loading' };
  });
  const [loading, setLoading] = useState(true);
  // The rows shown are the first part of a list still coming, with nothing older to show instead:
  // later rows go after them, so neither their order nor the focus moves as the rest lands.
  const [arriving, setArriving] = useState(() => source.rows() === undefined && source.soFar() !== undefined);
  const arrivingNow = useRef(arriving);
  arrivingNow.current = arriving;
  const [fromBefore, setFromBefore] = useState(() => source.fromBefore());
  const listNow = useRef(list);
  listNow.current = list;
  // Answers reach only the screen that is still open and asked last.
  const asked = useRef(0);
  const waiting = useRef(false);

  const load = useCallback(() => {
    const mine = ++asked.current;
    waiting.current = true;
    setLoading(true);
    setList((current) => (current.status !== 'ready' ? { status: 'loading' } : current.outOfDate ? { ...current, outOfDate: '', why: '' } : current));
    source.read().then(
      (rows) => {
        if (mine !== asked.current) return;
        waiting.current = false;
        setLoading(false);
        setArriving(false);
        setList({ status: 'ready', rows, outOfDate: '', why: '' });
        setFromBefore(source.fromBefore());
      },
      (failure) => {
        if (mine !== asked.current) return;
        waiting.current = false;
        setLoading(false);
        // What came before the failure stays, under the notice, as rows a re-read failed on do.
        setArriving(false);
        const why = listFailure(failure).sentence;
        const text = listNow.current.status === 'ready' ? outOfDateText(failure, texts) : loadFailedText(failure, texts);
        setList((current) => (current.status === 'ready' ? { ...current, outOfDate: text, why } : { status: 'failed', message: text, why }));
      },
    );
  }, []);

  useEffect(() => {
    load();
    const stop = source.subscribe((event) => {
      if (event.type === 'soFar') {
        const come = source.soFar();
        if (!come || !waiting.current) return;
        const first = listNow.current.status === 'loading' || arrivingNow.current;
        if (!first) return;
        arrivingNow.current = true;
        setArriving(true);
        setList({ status: 'ready', rows: come, outOfDate: '', why: '' });
      } else if (event.type === 'removed') {
        setList((current) => (current.status === 'ready' ? { ...current, rows: current.rows.filter((r) => source.keyOf(r) !== event.key) } : current));
      } else {
        // The rows kept have the change written in, or are marked as from before it.
        const kept = source.rows();
        if (kept) setList((current) => (current.status === 'ready' ? { ...current, rows: kept } : current));
        setFromBefore(source.fromBefore());
        // The read this screen waits on began before the change: it waits on a new one instead. Rows
        // from before a change they do not show are read again at once, to show it.
        if (waiting.current || source.fromBefore()) load();
      }
    });
    return () => {
      stop();
      asked.current++;
    };
  }, [load]);

  const given = (progressOf ?? noProgress) as SharedListProgress<P>;
  const progress = useTransferProgress(loading && progressOf !== undefined, given.ask, given.words);

  /** An item the person removed: gone from the screen and from whatever a read still brings. */
  const remove = useCallback((key: K) => source.remove(key), []);

  return { list, loading, load, remove, progress, fromBefore, arriving };
}

/** How a screen whose lists fail together says so once. */
export interface ScreenFailureTexts {
  /** Over rows every failed list kept: "These members and requests may be out of date: …". */
  outOfDate: string;
  /** When a failed list had nothing to show yet: "We couldn't read the team." */
  couldNotLoad: string;
}

/**
 * One notice for the lists of one screen that failed: the screen's own words and each cause once,
 * empty while none has failed. Once a restore has signed everyone out that is all it says.
 */
export function screenFailureText(lists: readonly SharedListState<unknown>[], texts: ScreenFailureTexts): string {
  const failed = lists.filter((l) => l.status === 'failed' || (l.status === 'ready' && l.outOfDate !== ''));
  if (failed.length === 0) return '';
  const said = (l: SharedListState<unknown>) => (l.status === 'failed' ? l.message : l.status === 'ready' ? l.outOfDate : '');
  // One list's own words name it best.
  if (failed.length === 1) return said(failed[0]);
  if (failed.some((l) => said(l) === signedOutByRestoreText)) return signedOutByRestoreText;
  const lead = failed.some((l) => l.status === 'failed') ? texts.couldNotLoad : texts.outOfDate;
  const causes = [...new Set(failed.map((l) => (l.status === 'loading' ? '' : l.why)).filter((why) => why !== ''))];
  return [lead, ...causes].join(' ');
}
