// The features tutorial listens for this window event to move on when the user has
// done what a step asks.
export const tutorialAdvanceEvent = 'kivo:features-tutorial-advance';

export function advanceTutorial(key: string): void {
  window.dispatchEvent(new CustomEvent(tutorialAdvanceEvent, { detail: { key } }));
}
