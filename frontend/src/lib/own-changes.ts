// What the person at this window changed, told to the lists that read it. A list read is slow over
// a poor link (the archive takes minutes), so one read may be out while the person exports a
// quotation or deletes a chain elsewhere in the page; its answer was made before that change and
// must not be shown as the list as it is now. Each change is counted, the lists it touches note the
// count, and a read remembers the count it began at: one begun before its list's last change is
// older than what the person did. Items the person removed are named too, so that a list can take
// them out of what it holds and of whatever its reads still bring.

/** The lists of the page that the person's own changes can make out of date. */
export type ChangedList =
  | 'quotations'
  | 'drafts'
  | 'purchaseOrders'
  | 'members'
  | 'clients'
  | 'emailChangeRequests'
  | 'deletionRequests';

export interface OwnChange {
  /** Lists whose rows the change altered in ways a read begun before it cannot show. */
  changed?: readonly ChangedList[];
  /** Items the change took away, by list; a list takes these out itself. */
  removed?: Partial<Record<ChangedList, readonly number[]>>;
  /**
   * Rows as the change left them, by list, made from the host's answer to it: a list writes them
   * into the rows it holds, in their place, so that it never shows a row older than the change
   * while a read of it crosses the link. Each list knows the type of its own rows.
   */
  placed?: Partial<Record<ChangedList, readonly unknown[]>>;
}

/** A list's rows with one of the person's changes written in, and whether it could all be. */
export interface PlacedChange<R> {
  rows: R[];
  /**
   * False when the change altered the list in a way its answer did not say (nothing removed, no
   * row given): the rows are then from before it, and say so until a read begun after it lands.
   */
  placed: boolean;
}

/**
 * Writes a change into a list's rows: removed items out, and each row the change left in place of
 * the one it renews, or where the list's order puts it: ahead of the first row `before` says it
 * comes before (the rows are in that order already). Without an order a renewed row keeps its
 * place and a new one goes first.
 */
export function placeOwnChange<R, K>(
  rows: readonly R[],
  change: OwnChange,
  list: ChangedList,
  keyOf: (row: R) => K,
  before?: (a: R, b: R) => boolean,
): PlacedChange<R> {
  const removed = new Set<unknown>(change.removed?.[list] ?? []);
  const given = (change.placed?.[list] ?? []) as readonly R[];
  const out = removed.size > 0 ? rows.filter((r) => !removed.has(keyOf(r))) : [...rows];
  for (const row of given) {
    const key = keyOf(row);
    const was = out.findIndex((r) => keyOf(r) === key);
    if (was >= 0) out.splice(was, 1);
    const ahead = before ? out.findIndex((r) => before(row, r)) : Math.max(was, 0);
    out.splice(ahead < 0 ? out.length : ahead, 0, row);
  }
  const said = removed.size > 0 || given.length > 0;
  return { rows: out, placed: !change.changed?.includes(list) || said };
}

let count = 0;
const lastChange = new Map<ChangedList, number>();
const listeners = new Set<(change: OwnChange) => void>();

/** Called where one of the person's own changes has completed. */
export function noteOwnChange(change: OwnChange): void {
  count++;
  for (const list of change.changed ?? []) lastChange.set(list, count);
  for (const listener of [...listeners]) listener(change);
}

/** The mark a read takes as it begins. */
export function ownChangeMark(): number {
  return count;
}

/** True when `list` changed after a read that began at `mark`. */
export function changedSince(list: ChangedList, mark: number): boolean {
  return (lastChange.get(list) ?? 0) > mark;
}

/** Hears every change from now on; the returned function stops that. */
export function onOwnChange(listener: (change: OwnChange) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
