// What the review step is given, apart from the step itself, so its parts can name it without
// importing the step that renders them.
import type { backend } from '../../../bindings/models';
import type { CurrencyRow } from '../../../lib/money';
import type { ReviewChoice, ReviewDecisions } from '../comparison';
import type { PurchaseOrderEditorState } from './editor-state';

type SourceLine = backend.PurchaseOrderSourceLineDTO;

export interface PurchaseOrderReviewStepProps {
  state: PurchaseOrderEditorState;
  source: backend.PurchaseOrderSourceDTO;
  currency: CurrencyRow;
  quoteNumber: string;
  decisions: ReviewDecisions;
  acknowledgedMissing: readonly string[];
  acknowledgedExtra: readonly number[];
  onDecision: (key: string, side: ReviewChoice) => void;
  onToggleMissing: (label: string) => void;
  onToggleExtra: (lineNumber: number) => void;
  onMatchChange: (lineKey: number, source: SourceLine | null) => void;
  onBack: () => void;
  onContinue: () => void;
}
