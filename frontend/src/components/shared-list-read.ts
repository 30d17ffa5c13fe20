// One read of a list at a time, whichever screen began it. Over a slow link the archive list takes
// minutes; a person who leaves the screen and comes back meanwhile joins the read under way (its
// progress and its rows) rather than sending for the whole list again beside it. The read outlives
// the screen that began it, so it lives here, with the rows it last brought, for as long as the
// session does: the next person to sign in, or everyone after a restore, starts afresh.
//
// A read is joined only while it is not older than the person's own last change to its list (an
// export, a deletion elsewhere in the page): one begun before that was answered from a list that did
// not have the change yet, so a new read is begun instead, and the older one's answer is kept by no
// one. Where the host can stop a read's transfer, the change stops it at once, whichever screen
// made it: over a slow link the stale read would otherwise take the link's bytes to its end beside
// the read that counts. Items the person removed are taken out of the rows kept and out of the
// answer of the read under way; rows the change's answer gave are written into the rows kept, in
// their place, so that the list shows the change at once rather than when the read after it has
// crossed the link (minutes, for the archive). A change its answer did not say how to write in
// leaves the rows kept marked as from before it until a read begun after it lands.
import { changedSince, onOwnChange, ownChangeMark, placeOwnChange, type ChangedList } from '../lib/own-changes';
import { sessionMemory } from '../lib/session-memory';
import { RemovalsDuringRead } from './removals-during-read';

/**
 * What a screen reading the list hears: an item went, or the person changed the list (the rows
 * kept, and whether they are from before the change, may differ; a read under way became older
 * than the change).
 */
export type SharedListEvent<K> = { type: 'removed'; key: K } | { type: 'changed' } | { type: 'soFar' };

/**
 * What a read of a list is told as it begins: `held`, the tag of the rows held (0 when none are, or
 * they are from before a change), for a list whose reads can answer that those rows are still the
 * list; and `soFar`, where a read whose list arrives in parts hands the rows that have come, in the
 * list's order, each time more have.
 */
export interface ListReadContext<R> {
  held: number;
  soFar: (rows: R[]) => void;
}

/**
 * A read's answer: the rows (null or undefined for none), or, for a list whose reads say so, the
 * rows with the tag that names them to the next read, or word that the rows held are still the list.
 */
export type ListAnswer<R> = R[] | null | undefined | { rows: R[]; tag: number } | { unchanged: true };

export interface SharedListRead<R, K> {
  /**
   * The read under way, joined, or a new one when none is or the one under way began before the
   * list's last change. It answers the list without what was removed while it was out, so a
   * deletion the person saw done never comes back with it.
   */
  read: () => Promise<R[]>;
  /** True from a read's start until its answer or its failure comes, while it is not older than a change. */
  underWay: () => boolean;
  /**
   * What the last read that worked brought, with the person's own changes since written in;
   * undefined before one has.
   */
  rows: () => R[] | undefined;
  /** True while the rows kept are from before a change of the person's that they do not show. */
  fromBefore: () => boolean;
  /** An item the person removed: gone from the rows kept, and from the answer of a read under way. */
  remove: (key: K) => void;
  /**
   * The rows the read under way has brought so far, for a list that arrives in parts; undefined when
   * none have come or no read is under way.
   */
  soFar: () => R[] | undefined;
  /** Which item a row is. */
  keyOf: (row: R) => K;
  /** Hears removals and changes; the returned function stops that. */
  subscribe: (listener: (event: SharedListEvent<K>) => void) => () => void;
}

interface UnderWay<R, K> {
  answer: Promise<R[]>;
  removals: RemovalsDuringRead<K>;
  /** The person's change count when the read began. */
  began: number;
  /** The rows come so far, without those removed meanwhile. */
  soFar?: R[];
}

interface Held<R, K> {
  under: UnderWay<R, K> | null;
  rows: R[] | undefined;
  /** What the read that brought the rows named them by; 0 for none. */
  tag: number;
  /** The rows are from before a change they do not show. */
  fromBefore: boolean;
  /** The host stopping the reads a change made stale; the next read begins once it has. */
  stopping: Promise<void> | null;
}

/**
 * The shared read of one list. `changedBy` names the list in the person's own changes, so that a
 * change to it is never shown through a read begun before it, items it removes leave the list and
 * rows it gives are written in; the keys of such a list are the numbers those changes name.
 * `before` is the list's order (a comes before b), where a row a change gives goes; a list given
 * none takes no rows from changes and is never marked as from before one.
 */
export function sharedListRead<R, K>(
  list: (context: ListReadContext<R>) => Promise<ListAnswer<R>>,
  keyOf: (row: R) => K,
  changedBy?: ChangedList,
  /** Ends the host's transfer of every read of this list under way, for a list that can. */
  stop?: () => Promise<unknown>,
  before?: (a: R, b: R) => boolean,
): SharedListRead<R, K> {
  const memory = sessionMemory<Held<R, K>>();
  const listeners = new Set<(event: SharedListEvent<K>) => void>();
  const tell = (event: SharedListEvent<K>) => {
    for (const listener of [...listeners]) listener(event);
  };
  const held = (): Held<R, K> => {
    let now = memory.get();
    if (!now) {
      now = { under: null, rows: undefined, tag: 0, fromBefore: false, stopping: null };
      memory.set(now);
    }
    return now;
  };
  const olderThanChange = (began: number) => changedBy !== undefined && changedSince(changedBy, began);

  const read = (): Promise<R[]> => {
    const mine = held();
    if (mine.under && !olderThanChange(mine.under.began)) return mine.under.answer;
    const removals = new RemovalsDuringRead<K>();
    removals.begin();
    const began = ownChangeMark();
    const heldTag = mine.rows !== undefined && !mine.fromBefore ? mine.tag : 0;
    let answer: Promise<R[]>;
    const soFar = (rows: R[]) => {
      if (memory.get() !== mine || mine.under?.answer !== answer || olderThanChange(began)) return;
      mine.under.soFar = removals.without(rows, keyOf);
      tell({ type: 'soFar' });
    };
    // Called at once, as the screens always did (after the host has stopped what a change made
    // stale, so the stop cannot reach this read); a list function that throws fails the read.
    const asked = () => new Promise<ListAnswer<R>>((resolve) => resolve(list({ held: heldTag, soFar })));
    // Another change while it waited for the host's stop made it stale before it began, and that
    // change's stop went to the host before it could: asked for now, it would hold the link for a
    // list nobody keeps. Its callers get the read begun after that change instead.
    const begin = () => (memory.get() === mine && olderThanChange(began) ? read() : asked());
    answer = (mine.stopping ? mine.stopping.then(begin) : asked()).then((got) => {
      let rows: R[];
      let tag = 0;
      if (got != null && !Array.isArray(got) && 'unchanged' in got) {
        // Only rows named by their tag can be said to be unchanged, and the tag goes with them.
        if (mine.rows === undefined) throw new Error('the list held is gone');
        const unchanged = mine.rows;
        tag = mine.tag;
        rows = removals.settle(unchanged, keyOf);
        // Nothing went meanwhile: the very rows on screen stay, so nothing there is drawn again.
        if (rows.length === unchanged.length) rows = unchanged;
      } else if (got != null && !Array.isArray(got)) {
        rows = removals.settle(got.rows, keyOf);
        tag = got.tag;
      } else {
        rows = removals.settle(got ?? [], keyOf);
      }
      // A read begun before the session ended answers a screen that has gone, and one begun before
      // a change answers with a list that lacks it: neither is kept as the list.
      if (memory.get() === mine && mine.under?.answer === answer && !olderThanChange(began)) {
        mine.rows = rows;
        mine.tag = tag;
        mine.fromBefore = false;
      }
      return rows;
    });
    mine.under = { answer, removals, began };
    // Registered before any screen's own handlers, so a screen that hears the answer finds the read
    // over and may begin the next one.
    const over = () => {
      if (mine.under?.answer === answer) mine.under = null;
    };
    answer.then(over, over);
    return answer;
  };

  const remove = (key: K) => {
    const now = memory.get();
    if (now) {
      now.under?.removals.remove(key);
      if (now.rows) now.rows = now.rows.filter((r) => keyOf(r) !== key);
      if (now.under?.soFar) now.under.soFar = now.under.soFar.filter((r) => keyOf(r) !== key);
    }
    tell({ type: 'removed', key });
  };

  if (changedBy !== undefined) {
    // For the page's life, as the list itself is.
    onOwnChange((change) => {
      for (const key of change.removed?.[changedBy] ?? []) remove(key as K);
      if (!change.changed?.includes(changedBy)) return;
      const now = memory.get();
      // Only a list that takes the rows changes give (it has an order to put them in) writes them
      // in, and says when a change gave none; the others are read again as they always were.
      if (before && now?.rows) {
        const written = placeOwnChange(now.rows, change, changedBy, keyOf, before);
        now.rows = written.rows;
        if (!written.placed) now.fromBefore = true;
      }
      if (stop && now?.under) {
        // Its answer will be kept by no one: its bytes stop crossing the link now.
        let asked: Promise<unknown>;
        try {
          asked = Promise.resolve(stop());
        } catch (failure) {
          asked = Promise.reject(failure);
        }
        const stopped: Promise<void> = asked
          .then(
            () => undefined,
            () => undefined,
          )
          .then(() => {
            if (now.stopping === stopped) now.stopping = null;
          });
        now.stopping = stopped;
        now.under = null;
      }
      tell({ type: 'changed' });
    });
  }

  return {
    read,
    keyOf,
    remove,
    underWay: () => {
      const under = memory.get()?.under;
      return under != null && !olderThanChange(under.began);
    },
    rows: () => memory.get()?.rows,
    soFar: () => {
      const under = memory.get()?.under;
      return under != null && !olderThanChange(under.began) ? under.soFar : undefined;
    },
    fromBefore: () => memory.get()?.fromBefore === true,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
