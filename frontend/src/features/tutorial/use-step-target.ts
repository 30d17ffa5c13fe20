// Finding a step's target: the step's page is opened, the target looked for until it shows
// (or given up on, and the card placed in the middle), then followed as the page scrolls and
// resizes; the guide card is placed beside it.
import { useEffect, useLayoutEffect, useState, type MutableRefObject, type RefObject } from 'react';
import { placeCard, type CardPosition, type Rect } from './placement';
import { advanceOf, type TutorialStep } from './steps';
import { findTarget, rectOf, sameRect, viewport } from './tour-dom';
import { tutorialTiming, type TourPhase } from './tour-timing';

const estimatedCardHeight = 240;

export interface StepTargetArgs {
  index: number;
  step: TutorialStep | undefined;
  live: MutableRefObject<{ steps: readonly TutorialStep[]; onNavigate: (page: string) => void }>;
  /** Set by the move to a step on another page: the card waits for that page to settle. */
  pageChange: MutableRefObject<boolean>;
  later: (ms: number, run: () => void) => void;
  setPhase: (phase: TourPhase) => void;
  setVeil: (veil: boolean) => void;
  titleRef: RefObject<HTMLHeadingElement | null>;
  cardRef: RefObject<HTMLDivElement | null>;
  hidden: boolean;
}

export function useStepTarget({ index, step, live, pageChange, later, setPhase, setVeil, titleRef, cardRef, hidden }: StepTargetArgs) {
  const [rect, setRect] = useState<Rect | null>(null);
  const [found, setFound] = useState(false);
  const [missing, setMissing] = useState(false);
  const [card, setCard] = useState<CardPosition | null>(null);
  const [view, setView] = useState(viewport);

  // Starting a step: open its page, look for its target, then let the card in.
  useEffect(() => {
    const current = live.current.steps[index];
    if (!current) return;
    let cancelled = false;
    const started = Date.now();
    const changed = pageChange.current;
    pageChange.current = false;
    setMissing(false);
    setFound(false);
    if (current.page) live.current.onNavigate(current.page);

    const enter = () => {
      if (cancelled) return;
      const wait = changed ? Math.max(0, tutorialTiming.pageSettleMs - (Date.now() - started)) : 0;
      later(wait, () => {
        if (cancelled) return;
        setVeil(false);
        setPhase('entering');
        later(tutorialTiming.enterMs, () => {
          if (!cancelled) setPhase('idle');
        });
        if (advanceOf(current) === 'next') {
          later(tutorialTiming.titleFocusMs, () => {
            if (!cancelled) titleRef.current?.focus({ preventScroll: true });
          });
        }
      });
    };

    const look = () => {
      if (cancelled) return;
      const el = findTarget(current.target);
      if (el) {
        if (typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'center', inline: 'nearest' });
        setFound(true);
        setRect(rectOf(el));
        const settle = () => {
          if (cancelled) return;
          const again = findTarget(current.target);
          if (again) setRect(rectOf(again));
          enter();
        };
        if (typeof requestAnimationFrame === 'function') requestAnimationFrame(settle);
        else settle();
        return;
      }
      if (Date.now() - started >= tutorialTiming.findLimitMs) {
        setMissing(true);
        setRect(null);
        enter();
        return;
      }
      later(tutorialTiming.pollMs, look);
    };
    look();
    return () => {
      cancelled = true;
    };
  }, [index, later]);

  // The target moves with scrolling, resizing and the page's own changes.
  useEffect(() => {
    if (!found || !step) return;
    const measure = () => {
      setView((v) => {
        const n = viewport();
        return v.width === n.width && v.height === n.height ? v : n;
      });
      const el = findTarget(step.target);
      if (!el) return;
      const next = rectOf(el);
      setRect((r) => (sameRect(r, next) ? r : next));
    };
    window.addEventListener('scroll', measure, true);
    window.addEventListener('resize', measure);
    const every = setInterval(measure, tutorialTiming.remeasureMs);
    return () => {
      window.removeEventListener('scroll', measure, true);
      window.removeEventListener('resize', measure);
      clearInterval(every);
    };
  }, [found, step]);

  const spotlightNone = step?.spotlight === 'none';
  useLayoutEffect(() => {
    if (!step) return;
    const height = cardRef.current?.offsetHeight || estimatedCardHeight;
    setCard(placeCard({ viewport: view, cardHeight: height, rect: missing ? null : rect, placement: step.placement, spotlightNone }));
  }, [rect, step, missing, view, spotlightNone, hidden]);

  return { rect: missing ? null : rect, found, card, view, spotlightNone };
}
