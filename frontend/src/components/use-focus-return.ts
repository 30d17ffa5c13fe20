// A notice that goes while it holds the focus (its Dismiss pressed, a toast that ran out) takes the
// focus with it, and the browser leaves it on the page's body: the next Tab starts again from the
// top of the page. The focus goes back to where it was before it came into the notice. When that
// control went meanwhile (its row deleted, or scrolled out of a list that draws only the rows in
// view), the nearest part of the page around it that is still there takes the focus on its first
// control: the list the notice reports on. A notice reached from nowhere (the focus came from the
// browser's own controls) gives it back to where it stood when the notice appeared.
import { useLayoutEffect, useRef, type FocusEvent, type RefObject } from 'react';

/** Where the focus stood: the control, then the parts of the page around it, innermost first. */
export type FocusPlace = readonly Element[];

const controls = 'a[href], button, input, select, textarea, [tabindex]';

/** The place of `element`, kept whole so that it still leads somewhere once the control has gone. */
export function focusPlaceOf(element: Element | null): FocusPlace {
  const place: Element[] = [];
  for (let el = element; el && el !== document.body && el !== document.documentElement; el = el.parentElement) place.push(el);
  return place;
}

/** Gives the focus to `place` (its control, else the first control of the nearest part left); true when one took it. */
export function returnFocus(place: FocusPlace): boolean {
  const [control, ...around] = place;
  if (control && focusOn(control)) return true;
  for (const part of around) {
    if (!part.isConnected) continue;
    for (const candidate of Array.from(part.querySelectorAll(controls))) {
      if (candidate instanceof HTMLElement && candidate.tabIndex >= 0 && focusOn(candidate)) return true;
    }
  }
  return false;
}

function focusOn(el: Element): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.matches(':disabled') || el.closest('[inert]')) return false;
  if (typeof el.checkVisibility === 'function' && !el.checkVisibility()) return false;
  el.focus();
  return document.activeElement === el;
}

function focusFell(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

export interface FocusReturn<T extends HTMLElement> {
  ref: RefObject<T | null>;
  /** The notice's onFocus: notes where the focus came from. */
  onFocus: (e: FocusEvent<T>) => void;
}

/**
 * Gives the focus back when the notice goes while holding it. `appearedAt`: where the focus stood
 * when the notice was asked for, if the notice appears later (a toast); else where it stands when
 * the notice appears.
 */
export function useFocusReturn<T extends HTMLElement>(appearedAt?: FocusPlace): FocusReturn<T> {
  const ref = useRef<T>(null);
  const cameFrom = useRef<FocusPlace>([]);
  const appeared = useRef<FocusPlace>(appearedAt ?? []);
  useLayoutEffect(() => {
    if (appearedAt === undefined) appeared.current = focusPlaceOf(document.activeElement);
    const notice = ref.current;
    return () => {
      // Run while the notice is still in the page: after it, the browser has moved the focus.
      if (!notice?.contains(document.activeElement)) return;
      const places = [cameFrom.current, appeared.current];
      queueMicrotask(() => {
        if (focusFell()) places.some(returnFocus);
      });
    };
    // Only the notice's coming and going count.
  }, []);
  const onFocus = (e: FocusEvent<T>) => {
    const from = e.relatedTarget;
    if (from instanceof Node && e.currentTarget.contains(from)) return;
    cameFrom.current = focusPlaceOf(from instanceof Element ? from : null);
  };
  return { ref, onFocus };
}
