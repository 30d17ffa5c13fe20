// The advance event belongs to the features tutorial; kept here so existing imports stay put.
export { advanceTutorial, tutorialAdvanceEvent } from '../tutorial/tutorial-event';
