// One read of a list at a time, whichever screen began it. Over a slow link the archive list takes
// minutes; a person who leaves the screen and comes back meanwhile joins the read under way (its
// progress and its rows) rather than sending for the whole list again beside it. The read outlives
// the screen that began it, so it lives here, with the rows it last brought, for as long as the
// session does: the next person to sign in, or everyone after a restore, starts afresh.
import { RemovalsDuringRead } from '../../components';
import { sessionMemory } from '../../lib/session-memory';

export interface SharedListRead<R, K> {
  /**
   * The read under way, joined, or a new one when none is. It answers the list without what was
   * removed while it was out, so a deletion the person saw done never comes back with it.
   */
  read: () => Promise<R[]>;
  /** True from a read's start until its answer or its failure comes. */
  underWay: () => boolean;
  /** What the last read that worked brought, less what was removed since; undefined before one has. */
  rows: () => R[] | undefined;
  /** An item the person removed: gone from the rows kept, and from the answer of a read under way. */
  remove: (key: K) => void;
  /** Which item a row is. */
  keyOf: (row: R) => K;
}

interface Held<R, K> {
  under: { answer: Promise<R[]>; removals: RemovalsDuringRead<K> } | null;
  rows: R[] | undefined;
}

export function sharedListRead<R, K>(list: () => Promise<R[] | null | undefined>, keyOf: (row: R) => K): SharedListRead<R, K> {
  const memory = sessionMemory<Held<R, K>>();
  const held = (): Held<R, K> => {
    let now = memory.get();
    if (!now) {
      now = { under: null, rows: undefined };
      memory.set(now);
    }
    return now;
  };

  const read = (): Promise<R[]> => {
    const mine = held();
    if (mine.under) return mine.under.answer;
    const removals = new RemovalsDuringRead<K>();
    removals.begin();
    // Called at once, as the screens always did; a list function that throws fails the read.
    const answer = new Promise<R[] | null | undefined>((resolve) => resolve(list())).then((rows) => {
      const kept = removals.settle(rows ?? [], keyOf);
      // A read begun before the session ended answers a screen that has gone, and is kept by no one.
      if (memory.get() === mine) mine.rows = kept;
      return kept;
    });
    mine.under = { answer, removals };
    // Registered before any screen's own handlers, so a screen that hears the answer finds the read
    // over and may begin the next one.
    const over = () => {
      if (mine.under?.answer === answer) mine.under = null;
    };
    answer.then(over, over);
    return answer;
  };

  return {
    read,
    keyOf,
    underWay: () => memory.get()?.under != null,
    rows: () => memory.get()?.rows,
    remove: (key) => {
      const now = memory.get();
      if (!now) return;
      now.under?.removals.remove(key);
      if (now.rows) now.rows = now.rows.filter((r) => keyOf(r) !== key);
    },
  };
}
