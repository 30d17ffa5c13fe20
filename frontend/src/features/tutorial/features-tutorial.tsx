// The guided tour overlay: moves to each step's page, finds the step's target, dims the
// window around it and places a small guide card beside it until the step is answered.
import type { CSSProperties } from 'react';
import { TourCard } from './tour-card';
import { TourSpotlight } from './tour-spotlight';
import { ease, tutorialTiming } from './tour-timing';
import type { FeaturesTutorialProps } from './tour-props';
import { useFeaturesTutorial } from './use-features-tutorial';

export function FeaturesTutorial(props: FeaturesTutorialProps) {
  const { workspace, steps, onAction } = props;
  const tour = useFeaturesTutorial(props);
  const { step, index, phase, veil, reduced } = tour;
  if (!step) return null;

  const count = steps.length;
  const visible = phase !== 'leaving' && !veil;
  const motion = reduced ? `opacity ${tutorialTiming.leaveMs}ms linear` : `opacity ${tutorialTiming.leaveMs}ms linear, top ${tutorialTiming.enterMs}ms ${ease}, left ${tutorialTiming.enterMs}ms ${ease}, width ${tutorialTiming.enterMs}ms ${ease}, height ${tutorialTiming.enterMs}ms ${ease}`;
  const fade: CSSProperties = { opacity: visible ? 1 : 0, transition: motion };

  return (
    <div
      data-features-tutorial={workspace}
      data-features-tutorial-phase={phase}
      data-features-tutorial-step={step.id}
      data-features-tutorial-motion={reduced ? 'reduced' : 'full'}
      style={{ position: 'fixed', inset: 0, zIndex: 70, pointerEvents: 'none' }}
    >
      {veil && <div aria-hidden="true" className="bg-paper" style={{ position: 'fixed', inset: 0, pointerEvents: 'auto' }} />}
      <TourSpotlight tour={tour} fade={fade} />
      <div role="status" aria-live="polite" className="sr-only">
        {`Step ${index + 1} of ${count}: ${step.title}`}
      </div>
      <TourCard tour={tour} steps={steps} onAction={onAction} fade={fade} />
    </div>
  );
}

