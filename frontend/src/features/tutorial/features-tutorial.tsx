// The guided tour overlay: moves to each step's page, finds the step's target, dims the
// window around it and places a small guide card beside it until the step is answered.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type WheelEvent } from 'react';
import { Button } from '../../components';
import type { TutorialWorkspace } from './completion';
import { beaconPosition, dimmingPanels, placeBeacon, placeCard, spotlightHole, type CardPosition, type Rect } from './placement';
import { advanceOf, backIndex, beaconLabelFor, bodyParagraphs, finishesTour, isPageChange, triggerHintFor, type TutorialStep } from './steps';
import { advanceKeyOf, tutorialAdvanceEvent } from '../../lib/tutorial-event';

export type TutorialCloseReason = 'finished' | 'skipped';

export interface FeaturesTutorialProps {
  workspace: TutorialWorkspace;
  steps: readonly TutorialStep[];
  onNavigate: (page: string) => void;
  onClose: (reason: TutorialCloseReason) => void;
  onAction?: (actionId: string) => void;
  onReveal?: (reveal: string | null) => void;
}

export const tutorialTiming = {
  leaveMs: 120,
  enterMs: 220,
  pageSettleMs: 160,
  pollMs: 80,
  findLimitMs: 2500,
  remeasureMs: 300,
  titleFocusMs: 30,
} as const;

type Phase = 'entering' | 'idle' | 'leaving';

const ease = 'cubic-bezier(0.25, 1, 0.5, 1)';
const dimColour = 'rgba(43, 42, 39, 0.34)';
const beaconSize = { width: 72, height: 26 };
const estimatedCardHeight = 240;

function prefersReducedMotion(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

function viewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}

function findTarget(selector: string): Element | null {
  try {
    return document.querySelector(selector);
  } catch {
    return null;
  }
}

function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { top: r.top, left: r.left, width: r.width, height: r.height };
}

function insideTarget(selector: string, node: EventTarget | null): boolean {
  if (!(node instanceof Node)) return false;
  try {
    return Array.from(document.querySelectorAll(selector)).some((el) => el.contains(node));
  } catch {
    return false;
  }
}

function isTextEntry(node: EventTarget | null): boolean {
  if (!(node instanceof HTMLElement)) return false;
  if (node.isContentEditable) return true;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

const sameRect = (a: Rect | null, b: Rect | null) =>
  a === b || (a !== null && b !== null && a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height);

export function FeaturesTutorial({ workspace, steps, onNavigate, onClose, onAction, onReveal }: FeaturesTutorialProps) {
  const [index, setIndex] = useState(0);
  const [phase, setPhase] = useState<Phase>('entering');
  const [veil, setVeil] = useState(false);
  const [rect, setRect] = useState<Rect | null>(null);
  const [found, setFound] = useState(false);
  const [missing, setMissing] = useState(false);
  const [hidden, setHidden] = useState(false);
  const [card, setCard] = useState<CardPosition | null>(null);
  const [view, setView] = useState(viewport);
  const reduced = useRef(prefersReducedMotion()).current;
  const cardRef = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLHeadingElement>(null);
  const titleId = useId();
  const bodyId = useId();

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

  const spotlightNone = step?.spotlight === 'none';
  useLayoutEffect(() => {
    if (!step) return;
    const height = cardRef.current?.offsetHeight || estimatedCardHeight;
    setCard(placeCard({ viewport: view, cardHeight: height, rect: missing ? null : rect, placement: step.placement, spotlightNone }));
  }, [rect, step, missing, view, spotlightNone, hidden]);

  if (!step) return null;

  const count = steps.length;
  const kind = advanceOf(step);
  const finishing = finishesTour(steps, index);
  const hint = triggerHintFor(step);
  const beaconLabel = beaconLabelFor(step);
  const shownRect = missing ? null : rect;
  const visible = phase !== 'leaving' && !veil;
  const motion = reduced ? `opacity ${tutorialTiming.leaveMs}ms linear` : `opacity ${tutorialTiming.leaveMs}ms linear, top ${tutorialTiming.enterMs}ms ${ease}, left ${tutorialTiming.enterMs}ms ${ease}, width ${tutorialTiming.enterMs}ms ${ease}, height ${tutorialTiming.enterMs}ms ${ease}`;
  const fade: CSSProperties = { opacity: visible ? 1 : 0, transition: motion };
  const scrollPage = (event: WheelEvent) => {
    try {
      window.scrollBy(event.deltaX, event.deltaY);
    } catch {
      // Embedders that refuse programmatic scrolling leave the page where it is.
    }
  };

  let dimming = null;
  if (!spotlightNone && !hidden) {
    if (shownRect) {
      const hole = spotlightHole(shownRect);
      dimming = (
        <>
          {dimmingPanels(hole, view).map((panel, i) => (
            <div
              key={i}
              aria-hidden="true"
              data-tutorial-dim=""
              onWheel={scrollPage}
              style={{ position: 'fixed', ...panel, background: dimColour, pointerEvents: 'auto', ...fade }}
            />
          ))}
          <div
            aria-hidden="true"
            style={{ position: 'fixed', ...hole, borderRadius: 10, boxShadow: '0 0 0 2px var(--color-accent-500)', pointerEvents: 'none', ...fade }}
          />
        </>
      );
    } else {
      dimming = (
        <div aria-hidden="true" data-tutorial-dim="" onWheel={scrollPage} style={{ position: 'fixed', inset: 0, background: dimColour, pointerEvents: 'auto', ...fade }} />
      );
    }
  }

  let beacon = null;
  if (beaconLabel && shownRect && found && phase !== 'leaving' && !hidden) {
    const side = placeBeacon(shownRect, beaconSize, view, card);
    const at = beaconPosition(shownRect, beaconSize, side);
    beacon = (
      <>
        <div
          aria-hidden="true"
          style={{
            position: 'fixed',
            top: shownRect.top - 7,
            left: shownRect.left - 7,
            width: shownRect.width + 14,
            height: shownRect.height + 14,
            borderRadius: 12,
            boxShadow: '0 0 0 2px var(--color-accent-600)',
            pointerEvents: 'none',
            ...fade,
          }}
          className={reduced ? undefined : 'animate-pulse'}
        />
        <div
          data-tutorial-beacon={side}
          aria-hidden="true"
          className="rounded-full bg-accent-700 px-3 py-1 text-caption font-semibold text-white shadow-pop"
          style={{ position: 'fixed', ...at, minWidth: beaconSize.width, textAlign: 'center', pointerEvents: 'none', ...fade }}
        >
          {side === 'bottom' ? '↑ ' : side === 'right' ? '← ' : ''}
          {beaconLabel}
          {side === 'top' ? ' ↓' : side === 'left' ? ' →' : ''}
        </div>
      </>
    );
  }

  const position = card ?? { top: 12, left: 12, width: 360, placement: 'center' as const };

  return (
    <div
      data-features-tutorial={workspace}
      data-features-tutorial-phase={phase}
      data-features-tutorial-step={step.id}
      data-features-tutorial-motion={reduced ? 'reduced' : 'full'}
      style={{ position: 'fixed', inset: 0, zIndex: 70, pointerEvents: 'none' }}
    >
      {veil && <div aria-hidden="true" className="bg-paper" style={{ position: 'fixed', inset: 0, pointerEvents: 'auto' }} />}
      {dimming}
      {beacon}
      <div role="status" aria-live="polite" className="sr-only">
        {`Step ${index + 1} of ${count}: ${step.title}`}
      </div>
      {hidden ? (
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
            <Button size="xs" aria-label="Previous step" disabled={index === 0} onClick={back}>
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
      )}
    </div>
  );
}
