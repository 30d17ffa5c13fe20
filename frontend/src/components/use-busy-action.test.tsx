import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useBusyAction } from './use-busy-action';

const failureText = (failure: unknown) => `failed: ${String(failure)}`;

describe('useBusyAction', () => {
  it.each([
    ['a finished action leaves no error', () => Promise.resolve(), null],
    ['a refusal the work answers is the error', () => Promise.resolve('Try later.'), 'Try later.'],
    ['a thrown failure is put into words', () => Promise.reject('offline'), 'failed: offline'],
  ])('%s', async (_name, work, error) => {
    const { result } = renderHook(() => useBusyAction());
    await act(() => result.current.run(work, failureText));
    expect(result.current.error).toBe(error);
    expect(result.current.busy).toBe(false);
  });

  it('is busy until the work answers, and a new attempt forgets the last failure', async () => {
    const { result } = renderHook(() => useBusyAction());
    await act(() => result.current.run(() => Promise.reject('offline'), failureText));
    let answer: () => void = () => {};
    let running: Promise<void> = Promise.resolve();
    act(() => {
      running = result.current.run(() => new Promise<void>((resolve) => (answer = resolve)), failureText);
    });
    expect(result.current).toMatchObject({ busy: true, error: null });
    await act(async () => {
      answer();
      await running;
    });
    expect(result.current).toMatchObject({ busy: false, error: null });
  });
});
