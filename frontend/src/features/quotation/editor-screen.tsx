// The editor page: details, line grid, live totals and, after a prepare, the review;
// and its action bar, which the shell shows at the bottom of the window.
import { useCallback, useEffect, useId, useRef, type SyntheticEvent } from 'react';
import { Button, Card, IconAlert, Notice } from '../../components';
import type { CurrencyRow } from '../../lib/money';
import { QuotationDetailsForm } from './details-form';
import { incotermOptions, type Option } from './editor-model';
import { relativeTime } from '../../lib/relative-time';
import { padRevision } from '../../lib/revision';
import { LineItemGrid } from './line-item-grid';
import { replaceQuestion } from './quotation-copy';
import { taxTypeOptions, taxZoneOptions } from './tax';
import { QuotationReview, QuotationTotalsPanel } from './totals-and-review';
import { practiceMessage } from './editor-controller';
import { savedDraftText } from './save-draft-control';
import type { QuotationEditor } from './use-quotation-editor';

export function CurrencyUnavailableNotice({ code, onRetry }: { code: string; onRetry?: () => void }) {
  return (
    <Card className="flex items-start gap-3 p-5">
      <IconAlert className="mt-0.5 shrink-0 text-danger-600" />
      <div>
        <h3 className="text-small font-semibold text-ink-900">Amounts are hidden</h3>
        <p className="mt-0.5 text-small text-ink-500">
          The company currency is {code}, but the currency list could not be loaded, so Kivo cannot tell which denomination these
          figures are in. Nothing is shown rather than the wrong symbol. Saved work is not affected.
        </p>
        <Button variant="primary" size="sm" className="mt-3" onClick={onRetry}>
          Try again
        </Button>
      </div>
    </Card>
  );
}

/**
 * After a refused prepare, brings the field at fault into view and into focus, and reports
 * the first change made there, which is the user fixing it. The change is seen through React's
 * own events, handed to the screen's root: a listener on the field itself runs before React's,
 * and the browser lets React render between the two, so clearing the notice there would render
 * the field with the text it held before the key, and React would then find nothing typed.
 */
function useFieldAtFault(status: QuotationEditor['status'], onFixed: () => void) {
  const field = status.type === 'error' ? (status.prepare?.field ?? null) : null;
  const atFault = useRef<HTMLElement | null>(null);
  useEffect(() => {
    atFault.current = null;
    if (field === null) return;
    const element = document.querySelector<HTMLElement>(field);
    if (!element) return;
    element.scrollIntoView?.({ block: 'center' });
    element.focus({ preventScroll: true });
    atFault.current = element;
    // Each refusal is handled once, when it arrives.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status]);
  return useCallback(
    (event: SyntheticEvent) => {
      const element = atFault.current;
      if (element === null || !(event.target instanceof Node) || !element.contains(event.target)) return;
      atFault.current = null;
      onFixed();
    },
    [onFixed],
  );
}

export interface QuotationEditorScreenProps {
  editor: QuotationEditor;
  customerOptions: readonly Option<number>[];
  currency: CurrencyRow | null;
  currencyCode: string;
  units: readonly Option<string>[] | null;
  unitsError?: boolean;
  onReloadUnits?: () => void;
  onReloadCatalogue?: () => void;
}

export function QuotationEditorScreen({
  editor,
  customerOptions,
  currency,
  currencyCode,
  units,
  unitsError = false,
  onReloadUnits,
  onReloadCatalogue,
}: QuotationEditorScreenProps) {
  const { status, details, items, previews, handleEditorPaste, faultFixed } = editor;
  const onEdit = useFieldAtFault(status, faultFixed);
  // A quotation copy may be pasted with nothing focused, so the whole document is
  // watched, in the capture phase to come before the focused field's own handler.
  useEffect(() => {
    const onPaste = (event: ClipboardEvent) => handleEditorPaste(event);
    document.addEventListener('paste', onPaste, true);
    return () => document.removeEventListener('paste', onPaste, true);
  }, [handleEditorPaste]);
  return (
    <div className="flex flex-col gap-4" onInput={onEdit} onChange={onEdit}>
      {status.type !== 'idle' && (
        // Kept in view while the user scrolls to the field it is about.
        <Notice tone={status.type === 'error' ? 'danger' : 'info'} className="sticky top-20 z-20">
          <span className="inline-flex items-center gap-2">
            {status.type === 'loading' && <span aria-hidden="true" className="h-2 w-2 rounded-full bg-accent-500 animate-pulse" />}
            {status.message}
          </span>
        </Notice>
      )}
      <div className="grid items-start gap-6 xl:grid-cols-editor">
        <div className="flex min-w-0 flex-col gap-6">
          <QuotationDetailsForm
            value={details}
            customerOptions={customerOptions}
            customerId={editor.customerId}
            incotermOptions={incotermOptions}
            taxZoneOptions={taxZoneOptions}
            taxTypeOptions={taxTypeOptions}
            onChange={editor.setDetails}
            onCustomerChange={editor.setCustomerId}
            onPaste={editor.pasteDetailsRow}
          />
          {currency === null ? (
            <CurrencyUnavailableNotice code={currencyCode} onRetry={onReloadCatalogue} />
          ) : (
            <section className="flex flex-col gap-3">
              {unitsError && units === null && (
                <Notice tone="danger">
                  <span className="flex flex-wrap items-center justify-between gap-3">
                    The unit list couldn't be loaded, so units can't be chosen yet. New lines use the company's canonical unit.
                    <Button size="xs" onClick={onReloadUnits}>
                      Try again
                    </Button>
                  </span>
                </Notice>
              )}
              <div className="flex items-center gap-3" data-tutorial="quotation-lines-header">
                <h2 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Line items</h2>
                <div aria-hidden="true" className="h-px flex-1 bg-rule" />
                <span className="text-caption text-ink-500">Toggle margin per line</span>
              </div>
              <LineItemGrid
                items={items}
                currency={currency}
                uomOptions={units ?? []}
                uomPendingLabel={unitsError ? 'Units unavailable' : 'Loading units…'}
                {...editor.lineOps}
              />
            </section>
          )}
        </div>
        {currency !== null && (
          <aside className="xl:sticky xl:top-20">
            <QuotationTotalsPanel
              items={items}
              discountPercent={details.discountPercent}
              taxZone={details.taxZone}
              taxType={details.taxType}
              serviceCategory={details.serviceCategory}
              currency={currency}
            />
          </aside>
        )}
      </div>
      {previews !== null && currency !== null && (
        <QuotationReview customer={previews.customer} internal={previews.internal} quotationHTML={previews.html} currency={currency} />
      )}
    </div>
  );
}

/** The left side of the action bar: what the editor is doing or asking. */
function ActionBarStatus({ editor }: { editor: QuotationEditor }) {
  if (editor.practice) return <span className="text-small text-ink-700">{practiceMessage}</span>;
  const pending = editor.pendingPaste;
  if (pending) {
    return (
      <span className="flex flex-wrap items-center gap-2">
        <span className="text-small font-medium text-ink-900">{replaceQuestion(pending)}</span>
        <Button variant="danger" size="sm" onClick={() => editor.applyPastedCopy(pending)}>
          Replace
        </Button>
        <Button variant="ghost" size="sm" onClick={editor.cancelPendingPaste}>
          Keep editing
        </Button>
      </span>
    );
  }
  if (editor.confirmingDiscard) {
    return (
      <span className="flex flex-wrap items-center gap-2">
        <span className="text-small font-medium text-ink-900">Discard this quotation and start a new one?</span>
        <Button variant="danger" size="sm" onClick={editor.startNewQuotation}>
          Discard
        </Button>
        <Button variant="ghost" size="sm" onClick={editor.cancelDiscard}>
          Keep editing
        </Button>
      </span>
    );
  }
  if (editor.revisionContext) {
    return (
      <span className="text-small text-ink-700">
        Editing <span className="font-medium text-ink-900">{editor.revisionContext.quoteNumber}</span> · next revision{' '}
        {padRevision(editor.revisionContext.revision)}
      </span>
    );
  }
  if (editor.draftSavedAt) {
    return <span className="text-small text-ink-700">{savedDraftText(relativeTime(editor.draftSavedAt), editor.dirty)}</span>;
  }
  return (
    <span className="text-small text-ink-500">
      {editor.previewsReady ? 'Review the three stages, then export.' : 'Enter line items and quotation details.'}
    </span>
  );
}

export function QuotationActionBar({ editor }: { editor: QuotationEditor }) {
  const save = editor.saveDraftControl;
  const saveTitle = editor.practice ? practiceMessage : save.enabled ? 'Save this quotation to come back to it later' : undefined;
  const reasonId = useId();
  return (
    <div className="flex w-full flex-wrap items-center justify-between gap-3">
      <div className="min-w-0">
        <ActionBarStatus editor={editor} />
      </div>
      <div className="flex flex-wrap items-center gap-2" data-tutorial="quotation-actions">
        <Button variant="ghost" size="sm" disabled={!editor.canNew} onClick={editor.requestNewQuotation}>
          New
        </Button>
        {/* Why the draft button cannot be used, beside it and tied to it: the button stays in the
            Tab order (aria-disabled rather than disabled), so the reason is heard on reaching it. */}
        {save.reason !== '' && (
          <span id={reasonId} className="text-caption text-ink-500">
            {save.reason}
          </span>
        )}
        <Button
          variant="secondary"
          size="sm"
          aria-disabled={!save.enabled || undefined}
          aria-describedby={save.reason !== '' ? reasonId : undefined}
          className={save.enabled ? undefined : 'cursor-not-allowed opacity-60'}
          title={saveTitle}
          onClick={save.enabled ? editor.saveDraft : undefined}
        >
          {save.label}
        </Button>
        <Button variant="secondary" size="sm" disabled={!editor.canPrepare} onClick={editor.prepare}>
          {editor.previewsReady ? 'Prepare again' : 'Prepare'}
        </Button>
        <Button variant="primary" size="sm" disabled={!editor.canExport} onClick={editor.exportQuotation}>
          Export PDF
        </Button>
      </div>
    </div>
  );
}

/** The editor page with its own action bar, for a shell that gives it no action-bar slot. */
export function QuotationEditorPage(props: QuotationEditorScreenProps) {
  return (
    <div className="pb-24">
      <QuotationEditorScreen {...props} />
      <div className="fixed bottom-0 left-0 right-0 z-30 border-t border-rule bg-paper/95 px-6 py-3 shadow-rail">
        <div className="mx-auto max-w-[1560px]">
          <QuotationActionBar editor={props.editor} />
        </div>
      </div>
    </div>
  );
}
