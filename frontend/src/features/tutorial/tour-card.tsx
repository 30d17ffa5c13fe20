// The guide card of the step shown: where it is in the tour, what the step asks, and the
// way on; hidden, a small button brings it back.
import { useId, type CSSProperties } from 'react';
import { Button } from '../../components';
import type { CardPosition } from './placement';
import { advanceOf, bodyParagraphs, finishesTour, triggerHintFor, type TutorialStep } from './steps';
import { ease, tutorialTiming } from './tour-timing';
import type { FeaturesTutorialState } from './use-features-tutorial';

interface TourCardProps {
  tour: FeaturesTutorialState;
  steps: readonly TutorialStep[];
  onAction?: (actionId: string) => void;
  fade: CSSProperties;
}

export function TourCard({ tour, steps, onAction, fade }: TourCardProps) {
  const { step, index, phase, hidden, setHidden, reduced, cardRef, titleRef, advance, back, skip, card } = tour;
  const titleId = useId();
  const bodyId = useId();
  if (!step) return null;
  const count = steps.length;
  const kind = advanceOf(step);
  const finishing = finishesTour(steps, index);
  const hint = triggerHintFor(step);
  const position: CardPosition = card ?? { top: 12, left: 12, width: 360, placement: 'center' as const };

  return hidden ? (
    <button
      type="button"
      aria-label="Show Features Tutorial guide"
      onClick={() => setHidden(false)}
      className="rounded-full bg-ink-900 px-4 py-2 text-small font-medium text-white shadow-pop"
      style={{ position: 'fixed', left: 16, bottom: 16, pointerEvents: 'auto' }}
    >
      Continue tutorial {index + 1} / {count}
    </button>
  ) : (
    <div
      ref={cardRef}
      role="dialog"
      aria-modal="false"
      aria-labelledby={titleId}
      aria-describedby={bodyId}
      data-tutorial-card={position.placement}
      className="rounded-xl border border-rule bg-white p-4 shadow-pop"
      style={{
        position: 'fixed',
        top: position.top,
        left: position.left,
        width: position.width,
        pointerEvents: phase === 'idle' ? 'auto' : 'none',
        ...fade,
      }}
    >
      <div className="h-1 w-full overflow-hidden rounded-full bg-paper-muted" aria-hidden="true">
        <div className="h-1 bg-accent-600" style={{ width: `${((index + 1) / count) * 100}%`, transition: reduced ? undefined : `width ${tutorialTiming.enterMs}ms ${ease}` }} />
      </div>
      <div className="mt-3 flex items-center gap-2">
        <span className="text-caption font-medium uppercase text-accent-700">Features Tutorial</span>
        <span className="text-caption text-ink-500 tnum">
          {index + 1} / {count}
        </span>
        <span className="ml-auto flex gap-1">
          <Button size="xs" variant="ghost" aria-label="Hide Features Tutorial guide" onClick={() => setHidden(true)}>
            Hide
          </Button>
          <Button size="xs" variant="ghost" aria-label="Skip Features Tutorial" onClick={skip}>
            Skip
          </Button>
        </span>
      </div>
      <h2 ref={titleRef} id={titleId} tabIndex={-1} className="mt-2 text-body font-semibold text-ink-900 outline-none">
        {step.title}
      </h2>
      <div id={bodyId} className="mt-1 flex flex-col gap-2 text-small text-ink-700">
        {bodyParagraphs(step.body).map((runs, p) => (
          <p key={p}>
            {runs.map((run, r) =>
              run.strong ? <strong key={r} className="font-semibold text-ink-900">{run.text}</strong> : run.em ? <em key={r}>{run.text}</em> : <span key={r}>{run.text}</span>,
            )}
          </p>
        ))}
      </div>
      {hint && <p className="mt-2 text-caption font-medium text-accent-700">{hint}</p>}
      {step.action && (
        <button
          type="button"
          className="mt-2 text-small font-medium text-accent-700 underline"
          onClick={() => step.action && onAction?.(step.action.action)}
        >
          {step.action.label}
        </button>
      )}
      <div className="mt-4 flex items-center justify-between gap-2">
        <Button size="xs" aria-label="Back to the previous step" disabled={index === 0} onClick={back}>
          Back
        </Button>
        {kind === 'event' && !finishing ? (
          <span className="text-caption text-ink-500">Waiting for you</span>
        ) : finishing ? (
          <Button size="xs" variant="primary" aria-label="Finish Features Tutorial" onClick={() => advance(true)}>
            Finish
          </Button>
        ) : (
          <Button size="xs" variant="primary" aria-label="Next step" onClick={() => advance(true)}>
            Next
          </Button>
        )}
      </div>
    </div>
  );
}
