// The page root's share of the purchase-order workspace: the open order, the source picker's
// flow with what the root lends it, the device defaults, the editor's action bar and the toasts.
import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import type { backend } from '../bindings/models';
import { GetPOSourceOccupancy } from '../bindings/quotation';
import type { ToastType } from '../components';
import { companyDate } from '../lib/company-date';
import { errorText } from '../lib/error-text';
import { resolveCompanyCurrency, type CurrencyRow } from '../lib/money';
import {
  PurchaseOrderActionBar,
  PurchaseOrderWorkspace,
  SourceRepairFlow,
  blankPurchaseOrder,
  usePurchaseOrderSourceFlow,
  usePurchaseOrderWorkspace,
  type PurchaseOrderShellActions,
  type WorkspaceTab,
} from '../features/purchase-orders';
import { incotermOptions } from '../features/quotation';
import {
  applyPurchaseOrderDefaults,
  type DeviceSettings,
} from '../features/settings/device-settings';
import type { ActivePurchaseOrder } from '../features/archive';
import type { FeaturesTutorialController } from '../features/tutorial';
import { baseCurrency, normalizeCurrencyCode, type Option } from './company-data';
import type { PageId } from './pages';

/** The features tutorial's share of the workspace; the root creates its controller after this area. */
export type PurchaseOrderTutorial = Pick<
  FeaturesTutorialController,
  'activeTour' | 'openPracticePicker' | 'tutorialDraft' | 'tutorialReview' | 'reveal' | 'tutorialReconciliationTransport' | 'onTutorialAction'
>;

export interface PurchaseOrderAreaArgs {
  user: backend.AuthUserDTO | null;
  isAdmin: boolean;
  catalogue: readonly CurrencyRow[] | null;
  companyCurrency: CurrencyRow | null;
  currencyCode: string;
  units: readonly Option<string>[] | null;
  settings: DeviceSettings;
  guard: {
    request: (target: PageId, after?: () => void) => void;
    setDirty: (dirty: boolean) => void;
  };
  /** A page change through history (the guard has already been asked). */
  navigate: (page: PageId) => void;
  /** A direct page change: no guard, no history entry. */
  showPage: (page: PageId) => void;
  pushToast: (type: ToastType, message: string) => void;
  /** Filled by the root once its tutorial controller exists; read at the moment of use. */
  tutorial: { readonly current: PurchaseOrderTutorial | null };
}

const tabOf: Partial<Record<PageId, WorkspaceTab>> = { po: 'editor', 'po-drafts': 'drafts', 'po-archive': 'archive' };

/** The detail page's question: which purchase order follows this quotation now. */
export async function loadOccupancy(quotationID: number): Promise<ActivePurchaseOrder | null> {
  const answer = await GetPOSourceOccupancy(quotationID);
  return answer.ActivePO ? { ID: answer.ActivePO.ID, State: answer.ActivePO.State } : null;
}

export function savedToast(order: backend.PurchaseOrderDTO, corrected: boolean): string {
  if (corrected) return 'Purchase order corrected. The previous values are in the history.';
  if (order.State !== 'saved') return 'Purchase order draft saved.';
  return order.ConfirmationNumber
    ? `Purchase order saved. Confirmation number ${order.ConfirmationNumber}.`
    : 'Purchase order saved and finalized.';
}

export function usePurchaseOrderArea(args: PurchaseOrderAreaArgs) {
  const live = useRef(args);
  live.current = args;
  const { pushToast } = args;

  const workspace = usePurchaseOrderWorkspace({
    onRefreshError: (error) => {
      live.current.pushToast('error', errorText(error, 'The saved purchase order could not be reloaded, so the archive is shown.'));
      live.current.showPage('po-archive');
    },
  });
  const [shellActions, setShellActions] = useState<PurchaseOrderShellActions | null>(null);
  const poDefaults = args.settings.purchaseOrder;

  const flow = usePurchaseOrderSourceFlow({
    openRecord: workspace.draft,
    defaultReceivedDate: poDefaults.receivedDate,
    // Read when Link a Quotation is pressed, not when this render ran: the tour may have
    // started since, and the real picker must never link the practice order.
    get tutorialTourRunning() {
      return live.current.tutorial.current?.activeTour === 'purchase-order';
    },
    openTutorialPicker: () => live.current.tutorial.current?.openPracticePicker(),
    openInWorkspace: workspace.open,
    repairInWorkspace: workspace.repair,
    applyDefaults: (order) => applyPurchaseOrderDefaults(order, live.current.settings.purchaseOrder),
    showPurchaseOrderPage: () => live.current.showPage('po'),
    requestPurchaseOrderPage: (after) => live.current.guard.request('po', after),
    clearUnsavedChanges: () => live.current.guard.setDirty(false),
  });

  const quotationDefaults = args.settings.quotation;
  const blankCurrency = args.companyCurrency?.code ?? normalizeCurrencyCode(args.currencyCode);
  const today = companyDate();
  const blankDraft = useMemo(
    () =>
      blankPurchaseOrder({
        currency: blankCurrency,
        taxZone: quotationDefaults.taxZone,
        taxType: quotationDefaults.taxType,
        serviceCategory: quotationDefaults.taxType === 'Services' ? quotationDefaults.serviceCategory : '',
        receivedDate: poDefaults.receivedDate || today,
        paymentTerms: poDefaults.paymentTerms,
        incoterms: poDefaults.incoterms,
      }),
    [blankCurrency, quotationDefaults, poDefaults, today],
  );

  const open = workspace.draft;
  const currency = open ? resolveCompanyCurrency(args.catalogue, open.Currency, baseCurrency) : args.companyCurrency;

  const cancel = useCallback(() => {
    workspace.cancel(
      (page, after) =>
        live.current.guard.request(page, () => {
          after();
          live.current.navigate(page);
        }),
      (dirty) => live.current.guard.setDirty(dirty),
    );
  }, [workspace]);

  const render = (page: PageId): ReactNode => {
    const { user, isAdmin } = live.current;
    const tutorial = live.current.tutorial.current;
    return (
      <PurchaseOrderWorkspace
        workspace={workspace}
        currency={currency}
        uomOptions={args.units ?? []}
        incotermOptions={incotermOptions}
        tab={tabOf[page] ?? 'editor'}
        pageSize={poDefaults.listPageSize}
        blankDraft={blankDraft}
        currencyOptions={args.catalogue ?? []}
        onLinkQuotation={flow.openForLink}
        pendingLinkTarget={flow.pendingLinkTarget}
        onLinkTargetHandled={flow.clearLinkTarget}
        onLinked={(order) =>
          pushToast('success', `Linked to quotation ${order.QuoteNumber}, revision ${order.SourceRevision}. Your entered values were kept.`)
        }
        onAdd={flow.openForNewOrder}
        onOpen={flow.openPurchaseOrder}
        isAdmin={isAdmin}
        onRepairSource={flow.openForRepair}
        sourceRepairFlow={SourceRepairFlow}
        onSaved={(order, corrected) => pushToast('success', savedToast(order, corrected))}
        onRepaired={(order) =>
          pushToast(
            'success',
            `Source link repaired. The purchase order now follows quotation ${order.QuoteNumber}, revision ${order.SourceRevision}.`,
          )
        }
        onBack={() => {
          workspace.close();
          live.current.showPage('po-archive');
        }}
        onCancel={cancel}
        onDirtyChange={args.guard.setDirty}
        confirmRepairLeave={(leave) => live.current.guard.request('po', leave)}
        actionsInShell
        onShellActions={setShellActions}
        actorId={user?.ID ?? 0}
        actorName={user?.DisplayName || 'You'}
        tutorialDraft={tutorial?.tutorialDraft ?? null}
        tutorialReview={tutorial?.tutorialReview ?? null}
        tutorialReveal={tutorial?.reveal ?? null}
        tutorialReconciliationTransport={tutorial?.tutorialReconciliationTransport ?? undefined}
        onTutorialAction={tutorial?.onTutorialAction}
      />
    );
  };

  return {
    workspace,
    flow,
    render,
    blankDraft,
    /** The shell's action bar on a purchase-order page while the editor publishes one. */
    actionBar: shellActions ? <PurchaseOrderActionBar actions={shellActions} /> : null,
  };
}
