import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useKeyedRead } from './use-keyed-read';

/** Reads whose answers the test hands out in any order. */
function pendingReads() {
  const waiting = new Map<string, { answer: (v: string) => void; fail: (f: unknown) => void }>();
  const read = (id: string) => () =>
    new Promise<string>((answer, fail) => {
      waiting.set(id, { answer, fail });
    });
  return { read, waiting };
}

const failureText = (failure: unknown) => `could not read: ${String(failure)}`;

describe('useKeyedRead', () => {
  it('keeps only the answer for the latest key, however late the earlier one arrives', async () => {
    const { read, waiting } = pendingReads();
    const { result, rerender } = renderHook(({ id }) => useKeyedRead(read(id), [id], failureText), { initialProps: { id: 'order 1' } });
    rerender({ id: 'order 2' });
    await act(async () => waiting.get('order 2')!.answer('answer 2'));
    await act(async () => waiting.get('order 1')!.answer('answer 1'));
    expect(result.current).toMatchObject({ value: 'answer 2', loading: false, error: null });
  });

  it.each([
    ['keeps the last answer beside a failure', false, 'first'],
    ['drops the last answer on a failure when asked to', true, null],
  ])('%s, and Try again reads once more', async (_name, forgetOnFailure, valueAfterFailure) => {
    const { read, waiting } = pendingReads();
    const { result, rerender } = renderHook(({ id }) => useKeyedRead(read(id), [id], failureText, { forgetOnFailure }), { initialProps: { id: 'a' } });
    await act(async () => waiting.get('a')!.answer('first'));
    rerender({ id: 'b' });
    await act(async () => waiting.get('b')!.fail('offline'));
    expect(result.current).toMatchObject({ value: valueAfterFailure, loading: false, error: 'could not read: offline' });
    act(() => result.current.retry());
    expect(result.current).toMatchObject({ loading: true, error: null });
    await act(async () => waiting.get('b')!.answer('second'));
    expect(result.current).toMatchObject({ value: 'second', loading: false, error: null });
  });

  it('reads nothing when the value came with the screen', () => {
    const { result } = renderHook(() => useKeyedRead<string>(null, ['given'], failureText));
    act(() => result.current.retry());
    expect(result.current).toMatchObject({ value: null, loading: false, error: null });
  });
});
