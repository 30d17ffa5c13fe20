// The features tutorial listens for this window event to move on when the user has
// done what a step asks; screens that know the moment a step is answered send it.
export const tutorialAdvanceEvent = 'kivo:features-tutorial-advance';

export function advanceTutorial(key: string): void {
  window.dispatchEvent(new CustomEvent(tutorialAdvanceEvent, { detail: { key } }));
}

/** The key carried by an advance event, or null for anything else on that channel. */
export function advanceKeyOf(event: Event): string | null {
  const detail = (event as CustomEvent<unknown>).detail;
  if (detail === null || typeof detail !== 'object') return null;
  const key = (detail as { key?: unknown }).key;
  return typeof key === 'string' ? key : null;
}
