// The dimmed window around a step's target, the ring that marks it, and the beacon that
// names what to do there.
import type { CSSProperties, WheelEvent } from 'react';
import { beaconPosition, dimmingPanels, placeBeacon, spotlightHole } from './placement';
import { beaconLabelFor } from './steps';
import type { FeaturesTutorialState } from './use-features-tutorial';

const dimColour = 'rgba(43, 42, 39, 0.34)';
const beaconSize = { width: 72, height: 26 };

export function TourSpotlight({ tour, fade }: { tour: FeaturesTutorialState; fade: CSSProperties }) {
  const { step, rect: shownRect, found, phase, hidden, view, card, reduced, spotlightNone } = tour;
  if (!step) return null;
  const beaconLabel = beaconLabelFor(step);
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

  return (
    <>
      {dimming}
      {beacon}
    </>
  );
}
