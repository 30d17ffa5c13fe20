// The shapes and texts shared by the purchase-order editor page's controller hooks and its view.
import type { backend } from '../../../bindings/models';
import { errorText } from '../../../lib/error-text';
import type { CurrencyRow } from '../../../lib/money';
import { buildFinalizeInput as buildFinalizeInputFrom, type keepEnteredDecisions } from '../comparison';
import type { QuoteSource } from './editor-body';
import type { MatchOption } from './editor-lines';
import type { PurchaseOrderEditorState, PurchaseOrderEditorAction } from './editor-state';
import type { KnownVersion } from '../record-text';
import type { PurchaseOrderReconciliation, ReconciliationTransport } from './use-reconciliation-session';

export interface LinkTarget {
  quotationId: number;
  revisionNumber: number;
}

export interface PurchaseOrderShellActions {
  mode: 'draft' | 'correction';
  dirty: boolean;
  saving: boolean;
  reviewLoading: boolean;
  sourceLess: boolean;
  unresolvedCount: number;
  blockedMessage: string | null;
  onSave: () => void;
  onFinalSave: () => void;
  onCancel: () => void;
  onBlockedActivate: () => void;
}

export interface PurchaseOrderEditorPageProps {
  order: backend.PurchaseOrderDTO;
  currency: CurrencyRow;
  currencyOptions?: readonly CurrencyRow[];
  uomOptions: readonly MatchOption[];
  incotermOptions: readonly MatchOption[];
  onLinkQuotation?: () => void;
  pendingLinkTarget?: LinkTarget | null;
  onLinkTargetHandled?: () => void;
  onLinked?: (order: backend.PurchaseOrderDTO) => void;
  onSaved?: (order: backend.PurchaseOrderDTO, correcting: boolean) => void;
  onCancel?: () => void;
  onDirtyChange?: (dirty: boolean) => void;
  onCorrectionStart?: () => void;
  mode?: 'draft' | 'correction';
  actionsInShell?: boolean;
  onShellActions?: (actions: PurchaseOrderShellActions | null) => void;
  reconciliationTransport?: ReconciliationTransport;
  actorId?: number;
  actorName?: string;
  tutorial?: boolean;
  tutorialReview?: backend.PurchaseOrderReviewDTO | null;
  onTutorialAction?: () => void;
  tutorialReveal?: string | null;
}

export type SaveOutcome =
  | { kind: 'saved'; order: backend.PurchaseOrderDTO }
  | { kind: 'conflict'; conflict: backend.PurchaseOrderConflictDTO }
  | { kind: 'savedRecord' }
  | { kind: 'error'; message: string };

export interface InFlightSave {
  promise: Promise<SaveOutcome>;
  notified: boolean;
}

export const emptyAnswer = 'The server answered without a saved record. Try again.';
export const saveFallback = 'The purchase order could not be saved. Try again.';
export const tooLargeToSave =
  'This purchase order is too large to save in one piece: the service takes at most 500 lines, each with up to 50 description lines. Remove lines or shorten their descriptions, then save again.';

// The text a failed draft save, correction or final save shows; the service's size refusal is
// said in words the user can act on.
export function saveErrorText(failure: unknown): string {
  const text = errorText(failure, saveFallback);
  return /request body is too large|payload[_ ]too[_ ]large|at most 500 lines/i.test(text) ? tooLargeToSave : text;
}
export const syncFailed = 'The reconciliation could not be saved. Your draft is stored; saving again retries the sync.';
export const savedElsewhereLink = 'This purchase order was saved by someone else; reopen it before linking.';
export const savedElsewhereDocument = 'This purchase order was saved by someone else; reopen it before attaching the customer PO PDF.';
export const noLines = 'Add at least one line before Final Save.';
export const noPoNumber = 'A customer PO number is required before the PO can be saved.';

export const quoteSourceOf = (source: backend.PurchaseOrderSourceDTO | null | undefined): QuoteSource | null =>
  source ? { paymentTerms: source.PaymentTerms ?? '', incoterms: source.Incoterms ?? '' } : null;

/** What every controller hook of the page reads and writes: the working copy and the latest of everything. */
export interface EditorCore {
  props: PurchaseOrderEditorPageProps;
  tutorial: boolean;
  correcting: boolean;
  state: PurchaseOrderEditorState;
  dispatch: (action: PurchaseOrderEditorAction) => void;
  stateRef: { readonly current: PurchaseOrderEditorState };
  currencyRef: { readonly current: CurrencyRow };
  /** The newest version of the record this page knows of, whoever wrote it. */
  lastKnown: { current: KnownVersion | null };
  rec: { readonly current: PurchaseOrderReconciliation };
  mounted: { readonly current: boolean };
}

export function stripSourceBasis(input: backend.PurchaseOrderUpdateInput): Omit<backend.PurchaseOrderUpdateInput, 'Currency' | 'TaxZone' | 'TaxType' | 'ServiceCategory'> {
  const { Currency: _c, TaxZone: _z, TaxType: _t, ServiceCategory: _s, ...rest } = input;
  return rest;
}

export function buildFinalizeInput(
  state: PurchaseOrderEditorState,
  review: backend.PurchaseOrderReviewDTO,
  currency: CurrencyRow,
  kept: ReturnType<typeof keepEnteredDecisions>,
  documentConfirmed: boolean,
  assignConfirmation: boolean,
) {
  return buildFinalizeInputFrom({
    state,
    source: review.Source,
    currency,
    documentState: review.DocumentState,
    decisions: kept.decisions,
    acknowledgedMissing: kept.acknowledgedMissing,
    acknowledgedExtra: kept.acknowledgedExtra,
    absenceConfirmed: documentConfirmed,
    assignConfirmationNumber: assignConfirmation,
  });
}
