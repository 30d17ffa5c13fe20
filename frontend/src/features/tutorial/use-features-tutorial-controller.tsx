// When a tour opens and closes, who completed which, and the practice records the
// purchase-order tour runs the real screens on.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { backend } from '../../bindings/models';
import { PurchaseOrderSourcePicker } from '../purchase-orders';
import { browserStorage, loadTutorialCompletion, markTutorialCompleted, notCompleted, type TutorialCompletion, type TutorialWorkspace } from './completion';
import { FeaturesTutorial } from './features-tutorial';
import { practicePickerData, practicePurchaseOrder, practiceReconciliationTransport, practiceReview, tutorialPracticeNotice } from './practice-data';
import { closeSelectorAction, linkedEventKey, openSelectorAction, tutorialStepsFor } from './steps';
import { autoOpenDelayMs, replayPageOf, tourCandidate, tourKeepsPage } from './tour-rules';
import { advanceTutorial } from '../../lib/tutorial-event';

export interface FeaturesTutorialControllerOptions {
  /** The signed-in user's id; null or 0 while nobody is signed in. */
  userId: number | null;
  checkingSession: boolean;
  /** The page shown now. */
  page: string;
  helpOpen: boolean;
  whatsNewWaiting: boolean;
  /** The real source picker is open. */
  sourcePickerOpen?: boolean;
  /** Changes the page; called only after the render that created it. */
  navigate: (page: string) => void;
  /** Shows the practice notice. */
  notify: (type: 'info', message: string) => void;
  /** The company currency's code, empty while unknown. */
  currencyCode: string;
  /** The ordinary blank draft the purchase-order tour starts from before linking. */
  blankDraft?: () => backend.PurchaseOrderDTO | null;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  /**
   * Whether the purchase-order workspace runs on the practice records. Until it does, the
   * purchase-order tour stays shut: walking the real editor would let its writes through.
   */
  purchaseOrderPracticeReady?: boolean;
}

export interface FeaturesTutorialController {
  activeTour: TutorialWorkspace | null;
  completion: TutorialCompletion;
  /** From a settings page: start the workspace's tour from its first step, completed or not. */
  replay: (workspace: TutorialWorkspace) => void;
  practicePickerOpen: boolean;
  openPracticePicker: () => void;
  practiceLinked: boolean;
  reveal: string | null;
  /** The purchase-order tour's records for the workspace; all null outside that tour. */
  tutorialDraft: backend.PurchaseOrderDTO | null;
  tutorialReview: backend.PurchaseOrderReviewDTO | null;
  tutorialReconciliationTransport: typeof practiceReconciliationTransport | null;
  /** Every write attempted during a tour lands here instead of the service. */
  onTutorialAction: () => void;
  /** The overlay and the practice picker, for the root to mount at the end of the page. */
  overlay: ReactNode;
}

export function useFeaturesTutorialController(options: FeaturesTutorialControllerOptions): FeaturesTutorialController {
  const opts = useRef(options);
  opts.current = options;
  const storage = options.storage === undefined ? browserStorage() : options.storage;
  const storageRef = useRef(storage);
  storageRef.current = storage;
  const userId = options.userId && options.userId > 0 ? options.userId : null;

  const [completion, setCompletion] = useState<TutorialCompletion>(() => loadTutorialCompletion(storage, userId));
  const [activeTour, setActiveTour] = useState<TutorialWorkspace | null>(null);
  const [replayRequest, setReplayRequest] = useState<TutorialWorkspace | null>(null);
  const [linked, setLinked] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [reveal, setReveal] = useState<string | null>(null);

  // A different user starts from their own record and no tour.
  const seenUser = useRef(userId);
  useEffect(() => {
    if (seenUser.current === userId) return;
    seenUser.current = userId;
    setCompletion(loadTutorialCompletion(storageRef.current, userId));
    setActiveTour(null);
    setReplayRequest(null);
    setLinked(false);
    setPickerOpen(false);
    setReveal(null);
  }, [userId]);

  const poReady = options.purchaseOrderPracticeReady ?? true;
  const proposed = tourCandidate({
    signedIn: userId !== null,
    checkingSession: options.checkingSession,
    activeTour,
    helpOpen: options.helpOpen,
    whatsNewWaiting: options.whatsNewWaiting,
    sourcePickerOpen: options.sourcePickerOpen ?? false,
    practicePickerOpen: pickerOpen,
    replayRequest,
    page: options.page,
    completion,
  });
  const candidate = proposed === 'purchase-order' && !poReady ? null : proposed;
  // Any change of the inputs before the delay ends cancels the pending start.
  useEffect(() => {
    if (candidate === null) return;
    const timer = setTimeout(() => {
      setActiveTour(candidate);
      setReplayRequest(null);
      if (candidate === 'purchase-order') {
        setLinked(false);
        setPickerOpen(false);
      }
    }, autoOpenDelayMs);
    return () => clearTimeout(timer);
  }, [candidate, options.page, options.helpOpen, options.whatsNewWaiting, options.sourcePickerOpen, pickerOpen, userId]);

  const clearTour = useCallback(() => {
    setActiveTour(null);
    setLinked(false);
    setPickerOpen(false);
    setReplayRequest(null);
    setReveal(null);
  }, []);

  // Leaving the workspace ends the tour without counting it as done.
  useEffect(() => {
    if (activeTour !== null && !tourKeepsPage(activeTour, options.page)) clearTour();
  }, [activeTour, options.page, clearTour]);

  const close = useCallback(() => {
    if (activeTour !== null && userId !== null) setCompletion(markTutorialCompleted(storageRef.current, userId, activeTour));
    clearTour();
  }, [activeTour, userId, clearTour]);

  const replay = useCallback((workspace: TutorialWorkspace) => {
    setActiveTour(null);
    setLinked(false);
    setPickerOpen(false);
    setReplayRequest(workspace);
    setReveal(null);
    opts.current.navigate(replayPageOf(workspace));
  }, []);

  const onAction = useCallback((action: string) => {
    if (action === openSelectorAction) setPickerOpen(true);
    else if (action === closeSelectorAction) setPickerOpen(false);
  }, []);

  const onTutorialAction = useCallback(() => opts.current.notify('info', tutorialPracticeNotice), []);
  // Steps that stay on the page shown must not stack the same page in the Back history.
  const navigate = useCallback((page: string) => {
    if (page !== opts.current.page) opts.current.navigate(page);
  }, []);
  const openPracticePicker = useCallback(() => setPickerOpen(true), []);

  const poTour = activeTour === 'purchase-order';
  const currency = options.currencyCode;
  const tutorialDraft = useMemo(() => {
    if (!poTour) return null;
    if (linked && currency !== '') return practicePurchaseOrder(currency);
    return opts.current.blankDraft?.() ?? null;
  }, [poTour, linked, currency]);
  const tutorialReview = useMemo(() => (poTour && linked ? practiceReview(currency) : null), [poTour, linked, currency]);

  const steps = activeTour === null ? null : tutorialStepsFor(activeTour);
  const overlay = (
    <>
      {activeTour !== null && steps !== null && (
        <FeaturesTutorial key={activeTour} workspace={activeTour} steps={steps} onNavigate={navigate} onClose={close} onAction={onAction} onReveal={setReveal} />
      )}
      {poTour && (
        <PurchaseOrderSourcePicker
          open={pickerOpen}
          tutorial
          onClose={() => setPickerOpen(false)}
          onConfirm={async () => {
            setPickerOpen(false);
            setLinked(true);
            advanceTutorial(linkedEventKey);
          }}
          {...practicePickerData}
        />
      )}
    </>
  );

  return {
    activeTour,
    completion: userId === null ? notCompleted : completion,
    replay,
    practicePickerOpen: pickerOpen,
    openPracticePicker,
    practiceLinked: linked,
    reveal,
    tutorialDraft,
    tutorialReview,
    tutorialReconciliationTransport: poTour ? practiceReconciliationTransport : null,
    onTutorialAction,
    overlay,
  };
}
