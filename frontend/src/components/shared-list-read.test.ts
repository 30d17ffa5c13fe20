import { describe, expect, it, vi } from 'vitest';
import { noteOwnChange } from '../lib/own-changes';
import { forgetSessionMemory } from '../lib/session-memory';
import { sharedListRead } from './shared-list-read';

interface Row {
  id: number;
}
const rows = (...ids: number[]): Row[] => ids.map((id) => ({ id }));

// A list function whose reads the test answers one by one.
function service() {
  const reads: { resolve: (r: Row[]) => void; reject: (e: unknown) => void }[] = [];
  const list = vi.fn(() => new Promise<Row[]>((resolve, reject) => reads.push({ resolve, reject })));
  return { list, reads, source: sharedListRead<Row, number>(list, (r) => r.id, 'quotations') };
}

describe('one read of a list at a time', () => {
  it('joins the read under way, and reads again only once it has answered', async () => {
    const { list, reads, source } = service();
    const first = source.read();
    const joined = source.read();
    expect(list).toHaveBeenCalledTimes(1);
    expect(source.underWay()).toBe(true);
    reads[0].resolve(rows(1, 2));
    expect(await first).toEqual(rows(1, 2));
    expect(await joined).toEqual(rows(1, 2));
    expect(source.underWay()).toBe(false);
    expect(source.rows()).toEqual(rows(1, 2));

    const next = source.read();
    expect(list).toHaveBeenCalledTimes(2);
    reads[1].resolve(rows(3));
    expect(await next).toEqual(rows(3));
    expect(source.rows()).toEqual(rows(3));
  });

  it('a read that fails fails everyone waiting on it, keeps the rows it did not renew, and the next read starts anew', async () => {
    const { list, reads, source } = service();
    const first = source.read();
    reads[0].resolve(rows(1));
    await first;
    const failing = source.read();
    const joined = source.read();
    reads[1].reject('read server response: stalled: no byte moved for 30 s');
    await expect(failing).rejects.toBe('read server response: stalled: no byte moved for 30 s');
    await expect(joined).rejects.toBe('read server response: stalled: no byte moved for 30 s');
    expect(source.underWay()).toBe(false);
    expect(source.rows()).toEqual(rows(1));
    void source.read();
    expect(list).toHaveBeenCalledTimes(3);
  });

  it('a list function that throws fails the read instead of the caller', async () => {
    const source = sharedListRead<Row, number>(() => {
      throw new TypeError('no host');
    }, (r) => r.id);
    await expect(source.read()).rejects.toThrow('no host');
    expect(source.underWay()).toBe(false);
  });

  it('an item removed while a read is out stays gone from its answer, and from the rows kept', async () => {
    const { reads, source } = service();
    const first = source.read();
    reads[0].resolve(rows(1, 2, 3));
    await first;
    const again = source.read();
    source.remove(2); // the service listed it, then deleted it
    expect(source.rows()).toEqual(rows(1, 3));
    reads[1].resolve(rows(1, 2, 3));
    expect(await again).toEqual(rows(1, 3));
    // Removals count against the read they happened during, not the next one.
    const third = source.read();
    reads[2].resolve(rows(1, 2));
    expect(await third).toEqual(rows(1, 2));
  });

  it('the session ending lets go of the read under way: the next person reads afresh and never gets its rows', async () => {
    const { list, reads, source } = service();
    const before = source.read();
    forgetSessionMemory();
    expect(source.underWay()).toBe(false);
    const after = source.read();
    expect(list).toHaveBeenCalledTimes(2);
    reads[0].resolve(rows(1)); // the last person's list, answering late
    await before;
    expect(source.rows()).toBeUndefined();
    expect(source.underWay()).toBe(true);
    reads[1].resolve(rows(7));
    expect(await after).toEqual(rows(7));
    expect(source.rows()).toEqual(rows(7));
  });
});

describe("a read older than the person's own change", () => {
  it('is not joined: coming back after the change begins a new read, and only its answer is kept', async () => {
    const { list, reads, source } = service();
    const before = source.read();
    noteOwnChange({ changed: ['quotations'] }); // an export, say, while the list came
    expect(source.underWay()).toBe(false);
    const after = source.read();
    const joined = source.read();
    expect(list).toHaveBeenCalledTimes(2);
    expect(source.underWay()).toBe(true);
    reads[0].resolve(rows(1)); // listed before the export
    await before;
    expect(source.rows()).toBeUndefined();
    reads[1].resolve(rows(2, 1));
    expect(await after).toEqual(rows(2, 1));
    expect(await joined).toEqual(rows(2, 1));
    expect(source.rows()).toEqual(rows(2, 1));
  });

  it("a change to another list, or items removed, leave the read under way good to join", async () => {
    const { list, reads, source } = service();
    const first = source.read();
    noteOwnChange({ changed: ['members', 'drafts'] });
    noteOwnChange({ removed: { quotations: [2], purchaseOrders: [1] } }); // a chain deleted elsewhere
    const joined = source.read();
    expect(list).toHaveBeenCalledTimes(1);
    reads[0].resolve(rows(1, 2, 3));
    expect(await first).toEqual(rows(1, 3));
    expect(await joined).toEqual(rows(1, 3));
    noteOwnChange({ removed: { quotations: [3] } });
    expect(source.rows()).toEqual(rows(1));
  });

  it('tells a screen reading the list when its read became older than a change, and when an item went', () => {
    const { source } = service();
    const heard: unknown[] = [];
    const stop = source.subscribe((event) => heard.push(event));
    void source.read();
    noteOwnChange({ changed: ['quotations'], removed: { quotations: [4], drafts: [5] } });
    noteOwnChange({ changed: ['drafts'] });
    stop();
    noteOwnChange({ changed: ['quotations'] });
    expect(heard).toEqual([{ type: 'removed', key: 4 }, { type: 'changed' }]);
  });
});

// A host that holds a connection for each read it was asked for, until the read answers or a stop
// reaches it; a stop ends only the reads the host had been asked for when the stop came.
function stoppableHost() {
  const open = new Set<number>();
  const stops: (() => void)[] = [];
  let asked = 0;
  const list = vi.fn(() => {
    const read = ++asked;
    open.add(read);
    return new Promise<Row[]>(() => {});
  });
  const stop = vi.fn(() => {
    open.clear();
    return new Promise<void>((resolve) => stops.push(resolve));
  });
  return { open, stops, list, source: sharedListRead<Row, number>(list, (r) => r.id, 'quotations', stop) };
}

describe("the host's reads a change made stale", () => {
  // Changes that come one after another while the host still stops what the first made stale: the
  // screen reads again after each, as it does on hearing the change. Only the read after the last
  // change may hold a connection once every stop has been answered.
  it.each([
    ['one change', 1],
    ['a second change before the first stop is answered', 2],
    ['three changes before any stop is answered', 3],
  ])('%s leaves one read open', async (_name, changes) => {
    forgetSessionMemory();
    const { open, stops, list, source } = stoppableHost();
    void source.read().catch(() => {});
    expect(open.size).toBe(1);
    for (let i = 0; i < changes; i++) {
      noteOwnChange({ changed: ['quotations'] });
      void source.read().catch(() => {});
    }
    for (let i = 0; i < stops.length; i++) {
      stops[i]();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(open.size).toBe(1);
    expect(source.underWay()).toBe(true);
    expect(list.mock.calls.length).toBeLessThanOrEqual(changes + 1);
  });
});
