import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tutorialCompletionKey } from './completion';
import { TutorialReplayCard } from './replay-card';
import { useFeaturesTutorialController, type FeaturesTutorialController } from './use-features-tutorial-controller';

let latest: FeaturesTutorialController;
let setPageOut: (page: string) => void;
let setWhatsNewOut: (waiting: boolean) => void;
const notify = vi.fn();

function Root({ initialPage }: { initialPage: string }) {
  const [page, setPage] = useState(initialPage);
  const [whatsNew, setWhatsNew] = useState(false);
  setPageOut = setPage;
  setWhatsNewOut = setWhatsNew;
  const tutorial = useFeaturesTutorialController({
    userId: 7,
    checkingSession: false,
    page,
    helpOpen: false,
    whatsNewWaiting: whatsNew,
    navigate: setPage,
    notify,
    currencyCode: 'IDR',
  });
  latest = tutorial;
  return (
    <>
      <span data-testid="page">{page}</span>
      <TutorialReplayCard workspace="purchase-order" onReplay={() => tutorial.replay('purchase-order')} />
      {tutorial.overlay}
    </>
  );
}

function wait(ms: number) {
  for (let left = ms; left > 0; left -= 40) act(() => vi.advanceTimersByTime(Math.min(40, left)));
}
const stored = () => localStorage.getItem(tutorialCompletionKey(7));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('useFeaturesTutorialController', () => {
  it('opens 450 ms after entering the workspace, waiting for a what’s-new note, and a skip counts as completed', () => {
    render(<Root initialPage="home" />);
    act(() => setWhatsNewOut(true));
    act(() => setPageOut('po'));
    wait(1000);
    expect(latest.activeTour).toBeNull();
    act(() => setWhatsNewOut(false));
    wait(400);
    expect(latest.activeTour).toBeNull();
    wait(100);
    expect(latest.activeTour).toBe('purchase-order');
    fireEvent.click(screen.getByRole('button', { name: 'Skip Features Tutorial' }));
    expect(latest.activeTour).toBeNull();
    expect(JSON.parse(stored()!)).toEqual({ version: 1, completed: { quotation: false, 'purchase-order': true } });
    act(() => setPageOut('po-drafts'));
    wait(1000);
    expect(latest.activeTour).toBeNull();
  });

  it('closes without recording when the user leaves the workspace, and keeps it on its settings page', () => {
    render(<Root initialPage="create" />);
    wait(500);
    expect(latest.activeTour).toBe('quotation');
    act(() => setPageOut('quotation-settings'));
    expect(latest.activeTour).toBe('quotation');
    act(() => setPageOut('po-settings'));
    expect(latest.activeTour).toBeNull();
    expect(stored()).toBeNull();
  });

  it('replays a completed tour from the first step and links the practice source through the practice picker', async () => {
    localStorage.setItem(tutorialCompletionKey(7), JSON.stringify({ version: 1, completed: { quotation: false, 'purchase-order': true } }));
    render(<Root initialPage="po-settings" />);
    wait(1000);
    expect(latest.activeTour).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Replay tutorial' }));
    expect(screen.getByTestId('page').textContent).toBe('po');
    wait(500);
    expect(latest.activeTour).toBe('purchase-order');
    expect(document.querySelector('[data-features-tutorial-step]')?.getAttribute('data-features-tutorial-step')).toBe('po-tabs');
    expect(latest.tutorialDraft).toBeNull();

    const flush = () =>
      act(async () => {
        await vi.advanceTimersByTimeAsync(300);
      });
    const anchor = (name: string) => document.querySelector<HTMLElement>(`[data-tutorial="${name}"]`);
    act(() => latest.openPracticePicker());
    await flush();
    fireEvent.click(anchor('tutorial-quotation-row')!);
    await flush();
    fireEvent.click(anchor('tutorial-selector-continue')!);
    await flush();
    fireEvent.click(anchor('tutorial-selector-confirm')!);
    await flush();
    expect(latest.practiceLinked).toBe(true);
    expect(latest.practicePickerOpen).toBe(false);
    expect(latest.tutorialDraft?.QuoteNumber).toBe('TUT-2026-001');
    expect(latest.tutorialReview?.Source.Lines).toHaveLength(5);

    latest.onTutorialAction();
    expect(notify).toHaveBeenCalledWith('info', 'Features Tutorial practice — nothing is saved to your workspace.');
  });
});
