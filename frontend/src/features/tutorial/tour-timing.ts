// The tour's timing: how long a step takes to leave and enter, how long a new page may take
// to settle, and how long a target is looked for.
export const tutorialTiming = {
  leaveMs: 120,
  enterMs: 220,
  pageSettleMs: 160,
  pollMs: 80,
  findLimitMs: 2500,
  remeasureMs: 300,
  titleFocusMs: 30,
} as const;

export type TourPhase = 'entering' | 'idle' | 'leaving';
export const ease = 'cubic-bezier(0.25, 1, 0.5, 1)';
