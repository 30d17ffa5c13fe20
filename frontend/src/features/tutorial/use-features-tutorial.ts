// The tour's controller: which step is shown and how it is left, by the card's buttons, the
// keyboard, or the step's own trigger on the page.
import { useCallback, useEffect, useRef, useState } from 'react';
import { advanceKeyOf, tutorialAdvanceEvent } from '../../lib/tutorial-event';
import { advanceOf, backIndex, finishesTour, isPageChange } from './steps';
import type { FeaturesTutorialProps } from './tour-props';
import { insideTarget, isTextEntry, prefersReducedMotion } from './tour-dom';
import { tutorialTiming, type TourPhase } from './tour-timing';
import { useStepTarget } from './use-step-target';

export function useFeaturesTutorial({ steps, onNavigate, onClose, onAction, onReveal }: FeaturesTutorialProps) {
  const [index, setIndex] = useState(0);
  const [phase, setPhase] = useState<TourPhase>('entering');
  const [veil, setVeil] = useState(false);
  const [hidden, setHidden] = useState(false);
  const reduced = useRef(prefersReducedMotion()).current;
  const cardRef = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);

  const step = steps[index];
  const live = useRef({ onNavigate, onClose, onAction, onReveal, steps, index, phase });
  live.current = { onNavigate, onClose, onAction, onReveal, steps, index, phase };
  const pageChange = useRef(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = useCallback((ms: number, run: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      run();
    }, ms);
    timers.current.add(t);
  }, []);

  // Focus goes back where it was when the tour ends; pending timers die with the overlay.
  useEffect(() => {
    const before = document.activeElement;
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  const goTo = useCallback(
    (next: number) => {
      const { steps: list, index: at } = live.current;
      const target = list[next];
      if (!target) return;
      const change = isPageChange(list[at], target);
      setPhase('leaving');
      setVeil(false);
      later(tutorialTiming.leaveMs, () => {
        pageChange.current = change;
        if (change) setVeil(true);
        setHidden(false);
        setIndex(next);
      });
    },
    [later],
  );

  const advance = useCallback(
    (byNext: boolean) => {
      const { steps: list, index: at, phase: now } = live.current;
      if (now === 'leaving') return;
      const current = list[at];
      if (byNext && current.onLeave) live.current.onAction?.(current.onLeave);
      if (finishesTour(list, at)) {
        live.current.onClose('finished');
        return;
      }
      goTo(at + 1);
    },
    [goTo],
  );

  const back = useCallback(() => {
    const { steps: list, index: at, phase: now } = live.current;
    const to = backIndex(list, at);
    if (to === null || now === 'leaving') return;
    const current = list[at];
    if (current.onLeave) live.current.onAction?.(current.onLeave);
    goTo(to);
  }, [goTo]);

  const skip = useCallback(() => live.current.onClose('skipped'), []);
  const target = useStepTarget({ index, step, live, pageChange, later, setPhase, setVeil, titleRef, cardRef, hidden });

  // The step's own trigger: a click or focus inside the target, or the named window event.
  useEffect(() => {
    if (!step) return;
    const kind = advanceOf(step);
    if (kind === 'click' || kind === 'focus') {
      const type = kind === 'click' ? 'click' : 'focusin';
      const listener = (event: Event) => {
        if (insideTarget(step.target, event.target)) advance(false);
      };
      document.addEventListener(type, listener, true);
      return () => document.removeEventListener(type, listener, true);
    }
    if (kind === 'event') {
      const listener = (event: Event) => {
        if (advanceKeyOf(event) === step.advanceEvent) advance(false);
      };
      window.addEventListener(tutorialAdvanceEvent, listener);
      return () => window.removeEventListener(tutorialAdvanceEvent, listener);
    }
    return undefined;
  }, [step, advance]);

  // Escape leaves the tour anywhere; the arrows step through it outside text entry.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented && event.key !== 'Escape') return;
      if (event.key === 'Escape') {
        skip();
        return;
      }
      if (event.altKey || event.ctrlKey || event.metaKey || isTextEntry(event.target)) return;
      const { steps: list, index: at } = live.current;
      if (event.key === 'ArrowRight' && advanceOf(list[at]) !== 'event') {
        event.preventDefault();
        advance(true);
      } else if (event.key === 'ArrowLeft') {
        event.preventDefault();
        back();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [advance, back, skip]);

  // The page learns which part it should hold open for the current step.
  const lastReveal = useRef<string | null>(null);
  const reveal = step?.reveal ?? null;
  useEffect(() => {
    if (reveal === lastReveal.current) return;
    lastReveal.current = reveal;
    live.current.onReveal?.(reveal);
  }, [reveal]);
  useEffect(
    () => () => {
      if (lastReveal.current !== null) live.current.onReveal?.(null);
    },
    [],
  );

  return { index, step, phase, veil, hidden, setHidden, reduced, cardRef, titleRef, advance, back, skip, ...target };
}

export type FeaturesTutorialState = ReturnType<typeof useFeaturesTutorial>;
