// The screen behind the purchase-order tabs: the new-order card or a blank draft on the
// editor tab, the drafts and archive lists, and for an open order its saved record, its
// editor (draft or correction) or the administrator's source repair.
import { useState, type ComponentType } from 'react';
import type { backend } from '../../../bindings/models';
import { Button, Card, Notice } from '../../../components';
import type { CurrencyRow } from '../../../lib/money';
import { PurchaseOrderListScreen } from '../list';
import { PurchaseOrderEditorPage, type LinkTarget, type PurchaseOrderShellActions } from '../editor/editor-page';
import type { MatchOption } from '../editor/editor-lines';
import { mayRepairSource } from '../record/saved-record';
import { SavedPurchaseOrderView, type RepairReturn } from '../record/saved-purchase-order-view';
import type { SavedReconciliationTransport } from '../record/use-saved-reconciliation-history';
import type { ReconciliationTransport } from '../editor/use-reconciliation-session';
import type { PurchaseOrderWorkspaceValue } from './use-purchase-order-workspace';

export type WorkspaceTab = 'editor' | 'drafts' | 'archive';

/** What a source repair flow receives; the workspace mounts one when the root lends it. */
export interface SourceRepairFlowProps {
  review: backend.PurchaseOrderReviewDTO;
  currency: CurrencyRow;
  onCancel: () => void;
  onRepaired: (order: backend.PurchaseOrderDTO) => void;
  onDirtyChange?: (dirty: boolean) => void;
}

export interface PurchaseOrderWorkspaceProps {
  workspace: PurchaseOrderWorkspaceValue;
  /** The open order's currency record (or the blank draft's); null when the catalogue lacks it. */
  currency: CurrencyRow | null;
  uomOptions: readonly MatchOption[];
  incotermOptions: readonly MatchOption[];
  tab: WorkspaceTab;
  pageSize?: number;
  blankDraft?: backend.PurchaseOrderDTO | null;
  currencyOptions?: readonly CurrencyRow[];
  onLinkQuotation?: () => void;
  pendingLinkTarget?: LinkTarget | null;
  onLinkTargetHandled?: () => void;
  onLinked?: (order: backend.PurchaseOrderDTO) => void;
  onAdd: () => void;
  onOpen: (id: number) => unknown;
  isAdmin?: boolean;
  onRepairSource?: () => void;
  onSaved?: (order: backend.PurchaseOrderDTO, correcting: boolean) => void;
  onRepaired?: (order: backend.PurchaseOrderDTO) => void;
  onBack: () => void;
  onCancel?: () => void;
  onDirtyChange?: (dirty: boolean) => void;
  /**
   * Runs `leave` once leaving the repair flow is accepted: the root passes the unsaved-changes
   * guard, which asks first while the flow holds choices. Without it the flow is left at once.
   */
  confirmRepairLeave?: (leave: () => void) => void;
  actionsInShell?: boolean;
  onShellActions?: (actions: PurchaseOrderShellActions | null) => void;
  reconciliationTransport?: ReconciliationTransport;
  savedReconciliationTransport?: SavedReconciliationTransport;
  actorId?: number;
  actorName?: string;
  /** The source repair flow; without it a repair in progress can only be left. */
  sourceRepairFlow?: ComponentType<SourceRepairFlowProps>;
  /** The features tutorial's practice order; while set, the editor tab edits it and writes nothing. */
  tutorialDraft?: backend.PurchaseOrderDTO | null;
  tutorialReveal?: string | null;
  tutorialReview?: backend.PurchaseOrderReviewDTO | null;
  tutorialReconciliationTransport?: ReconciliationTransport;
  /** Called in place of every write of the practice order. */
  onTutorialAction?: () => void;
}

export function PurchaseOrderEntryCard({ onAdd }: { onAdd: () => void }) {
  return (
    <section className="mx-auto flex max-w-[640px] flex-col gap-4">
      <div>
        <h2 className="text-lead font-semibold text-ink-900">New purchase order</h2>
        <p className="mt-1 text-small text-ink-600">
          Start a purchase order from an issued quotation revision. The quotation supplies the customer, currency and line items; the customer PO number and dates are entered here.
        </p>
      </div>
      <Card className="flex flex-col gap-3 p-5">
        <h3 className="text-body font-semibold text-ink-900">From a quotation</h3>
        <p className="text-small text-ink-600">
          Choose an issued quotation and revision. A draft is created so the entry can be saved and continued later; finalizing it stores the record in the Archive.
        </p>
        <div>
          <Button variant="primary" onClick={onAdd}>
            Add Purchase Order from a Quotation
          </Button>
        </div>
      </Card>
    </section>
  );
}

const catalogueLacks = (code: string) =>
  `The purchase order's currency (${code}) is not in the loaded currency catalogue, so money cannot be edited safely yet.`;

function RepairUnavailable({ onLeave }: { onLeave: () => void }) {
  return (
    <Card className="flex flex-col items-start gap-3 p-5">
      <Notice tone="info">Source repair is not available in this build. The saved purchase order is unchanged.</Notice>
      <Button onClick={onLeave}>Back to the saved record</Button>
    </Card>
  );
}

export function PurchaseOrderWorkspace(props: PurchaseOrderWorkspaceProps) {
  const { workspace, currency, tab, currencyOptions = [], blankDraft = null, isAdmin = false } = props;
  const [repairReturn, setRepairReturn] = useState<RepairReturn | null>(null);
  const order = workspace.draft;

  const editorProps = {
    uomOptions: props.uomOptions,
    incotermOptions: props.incotermOptions,
    currencyOptions,
    onLinkQuotation: props.onLinkQuotation,
    pendingLinkTarget: props.pendingLinkTarget ?? null,
    onLinkTargetHandled: props.onLinkTargetHandled,
    onLinked: props.onLinked,
    onCancel: props.onCancel,
    onDirtyChange: props.onDirtyChange,
    actionsInShell: props.actionsInShell ?? false,
    onShellActions: props.onShellActions,
    reconciliationTransport: props.reconciliationTransport,
    actorId: props.actorId,
    actorName: props.actorName,
  };
  const onSaved = (saved: backend.PurchaseOrderDTO, editorCorrecting = false) => {
    const correcting = editorCorrecting || workspace.correcting;
    workspace.saved(saved);
    props.onSaved?.(saved, correcting);
  };

  const practice = props.tutorialDraft ?? null;
  if (tab === 'editor' && practice) {
    const row = currencyOptions.find((c) => c.code === practice.Currency) ?? currency;
    if (!row) {
      return <Notice tone="danger">{`The tutorial purchase order's currency (${practice.Currency}) is not in the loaded currency catalogue.`}</Notice>;
    }
    return (
      <PurchaseOrderEditorPage
        key={`tutorial:${practice.ID}`}
        order={practice}
        currency={row}
        {...editorProps}
        // A source chosen in the real picker belongs to the real draft; the practice order
        // must not take it (linking writes), so it waits for the real editor.
        pendingLinkTarget={null}
        onLinkTargetHandled={undefined}
        onLinked={undefined}
        onDirtyChange={undefined}
        reconciliationTransport={props.tutorialReconciliationTransport ?? props.reconciliationTransport}
        tutorial
        tutorialReview={props.tutorialReview ?? null}
        tutorialReveal={props.tutorialReveal ?? null}
        onTutorialAction={props.onTutorialAction}
      />
    );
  }

  if (workspace.phase === 'list') {
    if (tab === 'editor' && blankDraft) {
      const row = currencyOptions.find((c) => c.code === blankDraft.Currency) ?? currency;
      if (!row) return <Notice tone="danger">{catalogueLacks(blankDraft.Currency)}</Notice>;
      return <PurchaseOrderEditorPage key="blank" order={blankDraft} currency={row} {...editorProps} onSaved={onSaved} />;
    }
    if (tab === 'drafts' || tab === 'archive') {
      return (
        <div data-tutorial={tab === 'drafts' ? 'po-drafts' : 'po-archive'}>
          <PurchaseOrderListScreen key={tab} mode={tab} pageSize={props.pageSize} onAdd={props.onAdd} onOpen={props.onOpen} isAdmin={isAdmin} />
        </div>
      );
    }
    return <PurchaseOrderEntryCard onAdd={props.onAdd} />;
  }
  if (order === null) return null;
  if (workspace.phase === 'refreshing') return <Notice tone="info">Loading the saved purchase order…</Notice>;
  if (!currency) return <Notice tone="danger">{catalogueLacks(order.Currency)}</Notice>;

  if (workspace.phase === 'repair' && workspace.repairing) {
    const leave = () => {
      const left = () => {
        props.onDirtyChange?.(false);
        workspace.cancelRepair();
        setRepairReturn({ kind: 'cancelled' });
      };
      // The choices made in the review are the unsaved work here; they are dropped only once
      // the user has agreed to it.
      if (props.confirmRepairLeave) props.confirmRepairLeave(left);
      else left();
    };
    const Flow = props.sourceRepairFlow;
    if (!Flow) return <RepairUnavailable onLeave={leave} />;
    return (
      <Flow
        review={workspace.repairing}
        currency={currency}
        onCancel={leave}
        onDirtyChange={props.onDirtyChange}
        onRepaired={(repaired) => {
          workspace.repaired(repaired);
          props.onRepaired?.(repaired);
          setRepairReturn({ kind: 'repaired', revision: repaired.SourceRevision });
        }}
      />
    );
  }

  if (workspace.phase === 'saved') {
    return (
      <SavedPurchaseOrderView
        key={order.ID}
        order={order}
        currency={currency}
        onCorrect={workspace.correct}
        // Repair is offered only where a repair flow can take it.
        canRepairSource={props.sourceRepairFlow !== undefined && mayRepairSource(isAdmin, order)}
        onRepairSource={props.onRepairSource}
        onAssigned={workspace.assigned}
        onBack={props.onBack}
        actorId={props.actorId}
        actorName={props.actorName}
        reconciliationTransport={props.savedReconciliationTransport}
        onReload={() => props.onOpen(order.ID)}
        repairReturn={repairReturn}
        onRepairReturnHandled={() => setRepairReturn(null)}
      />
    );
  }

  return (
    <PurchaseOrderEditorPage
      key={order.ID}
      order={order}
      currency={currency}
      {...editorProps}
      mode={workspace.correcting ? 'correction' : 'draft'}
      onCorrectionStart={workspace.correctionStarted}
      onSaved={onSaved}
    />
  );
}
