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
