// The purchase-order editor's actions as the shell's action bar draws them.
import { Button } from '../../../components';
import type { PurchaseOrderShellActions } from '../editor/editor-page';

const sourceLessTip = 'Link a Quotation before finalizing; the server also refuses a source-less finalize.';

export function actionBarCaption(a: PurchaseOrderShellActions): string {
  if (a.blockedMessage) return a.blockedMessage;
  return (a.dirty ? 'Unsaved changes' : 'All changes saved') + (a.sourceLess ? ' · Link a Quotation before Final Save.' : '');
}

export function PurchaseOrderActionBar({ actions: a }: { actions: PurchaseOrderShellActions }) {
  const correction = a.mode === 'correction';
  const blocked = a.unresolvedCount > 0;
  return (
    <>
      <p className="text-small text-ink-600" aria-live="polite">
        {actionBarCaption(a)}
      </p>
      <div className="ml-auto flex items-center gap-2" data-tutorial="po-actions">
        <Button variant="ghost" size="sm" aria-label={correction ? 'Cancel correction' : 'Cancel draft'} onClick={a.onCancel}>
          Cancel
        </Button>
        <Button
          size="sm"
          aria-label={correction ? 'Save correction' : 'Save draft'}
          disabled={a.saving || a.reviewLoading}
          onClick={a.onSave}
        >
          {a.saving ? 'Saving…' : correction ? 'Save correction' : 'Save draft'}
        </Button>
        {!correction && (
          <Button
            size="sm"
            variant="primary"
            aria-label="Final Save"
            data-tutorial="po-final-save"
            // Blocked stays clickable so the click can lead to the first blocker.
            aria-disabled={blocked || undefined}
            disabled={!blocked && (a.saving || a.reviewLoading || a.sourceLess)}
            title={blocked ? (a.blockedMessage ?? undefined) : a.sourceLess ? sourceLessTip : undefined}
            onClick={blocked ? a.onBlockedActivate : a.onFinalSave}
          >
            {a.reviewLoading ? 'Loading review…' : 'Final Save'}
          </Button>
        )}
      </div>
    </>
  );
}
