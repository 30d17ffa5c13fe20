// The features tutorial: guided tours of the quotation and purchase-order workspaces,
// their practice records and the quotation sandbox.
export { TutorialReplayCard } from './replay-card';
export { QuotationTutorialSandbox } from './quotation-sandbox';
export { useFeaturesTutorialController } from './use-features-tutorial-controller';
export type { FeaturesTutorialController } from './use-features-tutorial-controller';
