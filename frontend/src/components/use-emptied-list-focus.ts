// When the last row of a list goes while it holds the focus (the last draft deleted, the last
// member of a search), the control that had the focus goes with it and the browser leaves the focus
// on the page itself: the next Tab would start again from the top of the page. The list's own
// place (its empty-state heading, or its first control) takes the focus instead, and Tab goes on
// from there.
import { useLayoutEffect, useRef, type RefObject } from 'react';

/** Focuses `place` when the list turns `empty` after having rows and the focus fell to the page. */
export function useEmptiedListFocus(empty: boolean, place: RefObject<HTMLElement | null>) {
  const hadRows = useRef(false);
  useLayoutEffect(() => {
    const fell = document.activeElement === null || document.activeElement === document.body;
    if (empty && hadRows.current && fell) place.current?.focus();
    hadRows.current = !empty;
  }, [empty, place]);
}
