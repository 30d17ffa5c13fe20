// What the tour overlay is given, apart from the overlay itself, so its hook and its parts can
// name it without importing the overlay that renders them.
import type { TutorialWorkspace } from './completion';
import type { TutorialStep } from './steps';

export type TutorialCloseReason = 'finished' | 'skipped';

export interface FeaturesTutorialProps {
  workspace: TutorialWorkspace;
  steps: readonly TutorialStep[];
  onNavigate: (page: string) => void;
  onClose: (reason: TutorialCloseReason) => void;
  onAction?: (actionId: string) => void;
  onReveal?: (reveal: string | null) => void;
}
