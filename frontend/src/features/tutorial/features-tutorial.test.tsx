import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FeaturesTutorial } from './features-tutorial';
import type { TutorialStep } from './steps';
import { advanceTutorial } from '../../lib/tutorial-event';

const steps: TutorialStep[] = [
  { id: 'one', target: '[data-tutorial="a"]', title: 'First title', body: 'First **body**' },
  { id: 'two', target: '[data-tutorial="b"]', page: 'po', advance: 'click', title: 'Second title', body: 'Click it' },
  { id: 'three', target: '[data-tutorial="field"]', page: 'po', advance: 'focus', backTo: 'one', title: 'Third title', body: 'Focus it', reveal: 'quote-bar' },
  { id: 'four', target: '[data-tutorial="a"]', advance: 'event', advanceEvent: 'done-key', onLeave: 'leave-four', title: 'Fourth title', body: 'Wait' },
  { id: 'five', target: '[data-tutorial="nowhere"]', final: true, title: 'Last title', body: 'End' },
];

function Page() {
  return (
    <div>
      <div data-tutorial="a">A</div>
      <button type="button" data-tutorial="b">
        <span>Inner</span>
      </button>
      <input aria-label="Practice field" data-tutorial="field" />
      <input aria-label="Other field" />
    </div>
  );
}

function setup(extra: Partial<Parameters<typeof FeaturesTutorial>[0]> = {}) {
  const handlers = { onNavigate: vi.fn(), onClose: vi.fn(), onAction: vi.fn(), onReveal: vi.fn() };
  const view = render(
    <>
      <Page />
      <FeaturesTutorial workspace="purchase-order" steps={steps} {...handlers} {...extra} />
    </>,
  );
  return { ...handlers, ...view };
}

// React renders between chunks, so the timers a new step starts are run as well.
function wait(ms: number) {
  for (let left = ms; left > 0; left -= 40) act(() => vi.advanceTimersByTime(Math.min(40, left)));
}
const settle = () => wait(600);
const stepId = () => document.querySelector('[data-features-tutorial-step]')?.getAttribute('data-features-tutorial-step');

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('FeaturesTutorial', () => {
  it('walks forward and back, opening each step page and announcing the step', () => {
    const { onNavigate } = setup();
    settle();
    expect(screen.getByRole('dialog', { name: 'First title' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Step 1 of 5: First title');
    expect((screen.getByRole('button', { name: 'Back to the previous step' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Next step' }));
    settle();
    expect(stepId()).toBe('two');
    expect(onNavigate).toHaveBeenCalledWith('po');
    expect(screen.getByText('Click the highlighted control')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back to the previous step' }));
    settle();
    expect(stepId()).toBe('one');
  });

  it('moves on by the step trigger: a click inside the target, focus entering it, the named event', () => {
    const { onAction } = setup();
    settle();
    fireEvent.click(screen.getByRole('button', { name: 'Next step' }));
    settle();
    fireEvent.click(screen.getByText('Inner'));
    settle();
    expect(stepId()).toBe('three');
    fireEvent.focusIn(screen.getByLabelText('Other field'));
    settle();
    expect(stepId()).toBe('three');
    fireEvent.focusIn(screen.getByLabelText('Practice field'));
    settle();
    expect(stepId()).toBe('four');
    expect(screen.getByText('Waiting for you')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Next step' })).toBeNull();
    act(() => advanceTutorial('other-key'));
    settle();
    expect(stepId()).toBe('four');
    act(() => advanceTutorial('done-key'));
    settle();
    expect(stepId()).toBe('five');
    // A trigger does not send the step's leave action; only Next and Back do.
    expect(onAction).not.toHaveBeenCalled();
  });

  it('goes Back to the named step and sends the leave action on Back', () => {
    const { onAction } = setup();
    settle();
    for (let i = 0; i < 2; i++) {
      fireEvent.click(screen.getByRole('button', { name: 'Next step' }));
      settle();
    }
    expect(stepId()).toBe('three');
    fireEvent.click(screen.getByRole('button', { name: 'Back to the previous step' }));
    settle();
    expect(stepId()).toBe('one');
    for (let i = 0; i < 3; i++) {
      fireEvent.click(screen.getByRole('button', { name: 'Next step' }));
      settle();
    }
    fireEvent.click(screen.getByRole('button', { name: 'Back to the previous step' }));
    expect(onAction).toHaveBeenCalledWith('leave-four');
  });

  it('uses the arrows outside text entry only', () => {
    setup();
    settle();
    fireEvent.keyDown(screen.getByLabelText('Other field'), { key: 'ArrowRight' });
    settle();
    expect(stepId()).toBe('one');
    fireEvent.keyDown(document.body, { key: 'ArrowRight' });
    settle();
    expect(stepId()).toBe('two');
    fireEvent.keyDown(document.body, { key: 'ArrowLeft' });
    settle();
    expect(stepId()).toBe('one');
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(screen.getByLabelText('Other field'), { key: 'Escape' })],
    ['Skip', () => fireEvent.click(screen.getByRole('button', { name: 'Skip Features Tutorial' }))],
  ])('closes as skipped on %s', (_name, act_) => {
    const { onClose } = setup();
    settle();
    act_();
    expect(onClose).toHaveBeenCalledWith('skipped');
  });

  it('shows a missing target centred after the search limit and finishes on the final step', () => {
    const { onClose } = setup({ steps: [steps[0], steps[4]] });
    settle();
    fireEvent.click(screen.getByRole('button', { name: 'Next step' }));
    wait(1000);
    expect(stepId()).toBe('five');
    expect(document.querySelector('[data-features-tutorial-phase]')?.getAttribute('data-features-tutorial-phase')).toBe('leaving');
    wait(2000);
    expect(document.querySelector('[data-tutorial-card]')?.getAttribute('data-tutorial-card')).toBe('center');
    fireEvent.click(screen.getByRole('button', { name: 'Finish Features Tutorial' }));
    expect(onClose).toHaveBeenCalledWith('finished');
  });

  it('hides to a floating button and shows again', () => {
    setup();
    settle();
    fireEvent.click(screen.getByRole('button', { name: 'Hide Features Tutorial guide' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show Features Tutorial guide' }));
    expect(screen.getByRole('dialog', { name: 'First title' })).toBeTruthy();
  });

  it('reports the reveal of a step, clears it on unmount and gives focus back', () => {
    const onReveal = vi.fn();
    function Host() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <Page />
          <button type="button" onClick={() => setOpen(false)}>
            Stop
          </button>
          {open && <FeaturesTutorial workspace="purchase-order" steps={[steps[2]]} onNavigate={() => {}} onClose={() => {}} onReveal={onReveal} />}
        </>
      );
    }
    const stop = () => screen.getByRole('button', { name: 'Stop' });
    render(<Host />, { container: document.body.appendChild(document.createElement('div')) });
    settle();
    expect(onReveal).toHaveBeenLastCalledWith('quote-bar');
    stop().focus();
    fireEvent.click(stop());
    expect(onReveal).toHaveBeenLastCalledWith(null);
  });

  it('focuses the title of a Next step and restores the earlier focus when it closes', () => {
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    outside.focus();
    const view = setup();
    settle();
    expect(document.activeElement?.textContent).toBe('First title');
    view.unmount();
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });
});
