import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider, queueToast, toastLifetimeMs, useToast, type ToastApi, type ToastType } from './toast';

let api: ToastApi;
function Grab() {
  api = useToast();
  return null;
}

function mount() {
  render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
}

const push = (type: ToastType, message: string) => act(() => api.pushToast(type, message));
const shown = () => screen.queryAllByText(/./, { selector: 'section[aria-label="Notifications"] p' }).map((p) => p.textContent);

describe('toast queue', () => {
  it('keeps one toast per message whatever its type, until it is dismissed', () => {
    const list = queueToast([], { id: 1, type: 'success', message: 'Saved.' })!;
    expect(queueToast(list, { id: 2, type: 'error', message: 'Saved.' })).toBeNull();
    expect(queueToast(list, { id: 2, type: 'error', message: 'Saved' })).toHaveLength(2);
  });

  it('drops the oldest beyond four', () => {
    let list = queueToast([], { id: 1, type: 'info', message: 'm1' })!;
    for (let i = 2; i <= 5; i++) list = queueToast(list, { id: i, type: 'info', message: `m${i}` })!;
    expect(list.map((t) => t.id)).toEqual([2, 3, 4, 5]);
  });
});

describe('ToastProvider', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows a repeated message once and again after dismissal', () => {
    mount();
    push('success', 'Profile saved.');
    push('error', 'Profile saved.');
    expect(shown()).toEqual(['Profile saved.']);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss notification' }));
    expect(shown()).toEqual([]);
    push('error', 'Profile saved.');
    expect(shown()).toEqual(['Profile saved.']);
    expect(screen.getByRole('alert')).toHaveProperty('textContent', expect.stringContaining('Profile saved.'));
  });

  it('leaves the last four of five quick messages, oldest at the top', () => {
    mount();
    for (const m of ['one', 'two', 'three', 'four', 'five']) push('info', m);
    expect(shown()).toEqual(['two', 'three', 'four', 'five']);
  });

  it('announces errors assertively and the rest politely', () => {
    mount();
    push('error', 'Failed.');
    push('success', 'Done.');
    push('info', 'Note.');
    expect(screen.getByRole('alert').getAttribute('aria-live')).toBe('assertive');
    expect(screen.getAllByRole('status').map((s) => s.getAttribute('aria-live'))).toEqual(['polite', 'polite']);
  });

  it('disappears after five seconds', () => {
    mount();
    push('info', 'Bye.');
    act(() => vi.advanceTimersByTime(toastLifetimeMs - 1));
    expect(shown()).toEqual(['Bye.']);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual([]);
  });

  it('pauses while the pointer is over it', () => {
    mount();
    push('info', 'Hover me.');
    const toast = screen.getByRole('status');
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.pointerEnter(toast);
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.pointerLeave(toast);
    // Four seconds were left when the pointer came in at the first second.
    act(() => vi.advanceTimersByTime(3999));
    expect(shown()).toEqual(['Hover me.']);
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toEqual([]);
  });

  it('stays when paused with no time left', () => {
    mount();
    push('info', 'Sticky.');
    const toast = screen.getByRole('status');
    // The timer is due but has not run yet when the pointer arrives.
    vi.setSystemTime(Date.now() + toastLifetimeMs);
    fireEvent.pointerEnter(toast);
    fireEvent.pointerLeave(toast);
    act(() => vi.advanceTimersByTime(60_000));
    expect(shown()).toEqual(['Sticky.']);
  });

  it('useToast outside the provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Grab />)).toThrow('useToast must be used within ToastProvider');
  });
});
