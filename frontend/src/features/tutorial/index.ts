// The features tutorial: guided tours of the quotation and purchase-order workspaces,
// their practice records and the quotation sandbox.
export { loadTutorialCompletion, markTutorialCompleted, tutorialCompletionKey } from './completion';
export type { TutorialCompletion, TutorialWorkspace } from './completion';
export { purchaseOrderTutorialSteps, quotationTutorialSteps, beaconLabelFor } from './steps';
export type { TutorialStep } from './steps';
export { FeaturesTutorial } from './features-tutorial';
export type { FeaturesTutorialProps, TutorialCloseReason } from './features-tutorial';
export { TutorialReplayCard } from './replay-card';
export { QuotationTutorialSandbox } from './quotation-sandbox';
export type { QuotationTutorialSandboxProps } from './quotation-sandbox';
export {
  practicePickerData,
  practicePurchaseOrder,
  practiceReconciliationTransport,
  practiceReview,
  practiceSourceLines,
  tutorialPracticeNotice,
} from './practice-data';
export { useFeaturesTutorialController } from './use-features-tutorial-controller';
export type { FeaturesTutorialController, FeaturesTutorialControllerOptions } from './use-features-tutorial-controller';
