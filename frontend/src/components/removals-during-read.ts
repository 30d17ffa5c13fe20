/**
 * The items taken out of a list while a read of it is out. The read's answer may have been made
 * before they went (the service listed, then deleted), so it is taken without them: a deletion
 * the person saw done never comes back with a Refresh begun before it.
 */
export class RemovalsDuringRead<K> {
  private removed: Set<K> | null = null;

  /** A read begins (one begun before it no longer counts): removals from now on are held against its answer. */
  begin(): void {
    this.removed = new Set();
  }

  remove(key: K): void {
    this.removed?.add(key);
  }

  /** Part of the read's answer, as it comes, without what went so far; the read goes on. */
  without<R>(rows: readonly R[], keyOf: (row: R) => K): R[] {
    const removed = this.removed;
    return removed && removed.size > 0 ? rows.filter((r) => !removed.has(keyOf(r))) : [...rows];
  }

  /** The read's answer without what went while it was out; the read is over. */
  settle<R>(rows: readonly R[], keyOf: (row: R) => K): R[] {
    const removed = this.removed;
    this.removed = null;
    return removed && removed.size > 0 ? rows.filter((r) => !removed.has(keyOf(r))) : [...rows];
  }
}
