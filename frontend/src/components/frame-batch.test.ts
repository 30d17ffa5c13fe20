import { describe, expect, it } from 'vitest';
import { FrameBatch, type Frames } from './frame-batch';

// Frames that come only when the test says.
function frames() {
  const waiting = new Map<number, () => void>();
  let next = 1;
  const source: Frames = {
    request: (run) => {
      waiting.set(next, run);
      return next++;
    },
    cancel: (id) => void waiting.delete(id),
  };
  const frame = () => {
    const runs = [...waiting.values()];
    waiting.clear();
    for (const run of runs) run();
  };
  return { source, frame, waiting };
}

describe('FrameBatch', () => {
  it('does the work once a frame however often it is asked, now when flushed, and not again in the frame', () => {
    const { source, frame, waiting } = frames();
    let done = 0;
    const batch = new FrameBatch(() => done++, source);
    for (let i = 0; i < 30; i++) batch.request();
    expect([done, waiting.size, batch.pending]).toEqual([0, 1, true]);
    frame();
    expect([done, batch.pending]).toEqual([1, false]);

    batch.request();
    batch.flush();
    expect([done, waiting.size]).toEqual([2, 0]);
    frame();
    batch.flush();
    expect(done).toBe(2);

    batch.request();
    batch.cancel();
    frame();
    expect([done, batch.pending]).toEqual([2, false]);
  });
});
