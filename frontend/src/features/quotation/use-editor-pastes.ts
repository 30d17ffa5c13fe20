// Pastes that replace or fill the whole editor: a quotation copied from another editor, and a
// spreadsheet row pasted into the subject. A copy over unsaved work waits for a confirmation.
import { useCallback, type ClipboardEvent } from 'react';
import * as Quotation from '../../bindings/quotation';
import { ignore, pastedText, type EditorCore, type PasteEvent } from './editor-controller';
import { applyQuotationCopy, decideQuotationPaste, pasteMessages, type QuotationCopy } from './quotation-copy';
import { detailsFromSpreadsheetRow, spreadsheetRows } from './spreadsheet-paste';

export function useEditorPastes(core: EditorCore) {
  const { dispatch, stateRef, opts, dirtyRef, toast, load } = core;

  const applyPastedCopy = useCallback((copy: QuotationCopy) => {
    const o = opts.current;
    const result = applyQuotationCopy(copy, o.customerOptions);
    if (!result.ok) {
      dispatch({ type: 'pendingPaste', copy: null });
      toast('error', pasteMessages.unknownCustomer(result.customerCode));
      return;
    }
    if (!o.practice) {
      ignore(Quotation.ClearRevisionContext());
      ignore(Quotation.ClearDraftContext());
    }
    load({
      items: result.items,
      details: result.details,
      customerId: result.customerCode,
      subjectBaseline: null,
      nextSubItemId: result.nextSubItemId,
      revisionContext: null,
      draftId: 0,
      draftSavedAt: null,
    });
    toast('success', pasteMessages.applied(copy));
  }, []);

  const cancelPendingPaste = useCallback(() => dispatch({ type: 'pendingPaste', copy: null }), []);

  /** Every paste on the editor page, before the focused field sees it: a quotation copy is taken over. */
  const handleEditorPaste = useCallback(
    (event: PasteEvent) => {
      const o = opts.current;
      if (o.practice) return;
      const decision = decideQuotationPaste(pastedText(event), {
        dirty: dirtyRef.current,
        customerOptions: o.customerOptions,
        currency: o.currencyCode,
      });
      if (decision.answer === 'ignore') return;
      event.preventDefault();
      event.stopPropagation();
      switch (decision.answer) {
        case 'refuse-currency-mismatch':
          toast('error', pasteMessages.currencyMismatch(decision.copyCurrency, decision.liveCurrency));
          return;
        case 'refuse-missing-currency':
          toast('error', pasteMessages.missingCurrency);
          return;
        case 'refuse-unknown-customer':
          toast('error', pasteMessages.unknownCustomer(decision.customerCode));
          return;
        case 'confirm':
          dispatch({ type: 'pendingPaste', copy: decision.copy });
          return;
        case 'apply':
          applyPastedCopy(decision.copy);
      }
    },
    [applyPastedCopy],
  );

  /** The subject field's paste: a spreadsheet row fills the details and picks the client. */
  const pasteDetailsRow = useCallback((event: ClipboardEvent<HTMLInputElement>) => {
    const text = pastedText(event);
    if (!text.includes('\t')) return;
    event.preventDefault();
    const [first] = spreadsheetRows(text);
    if (first === undefined) return;
    const { details, clientCode } = detailsFromSpreadsheetRow(stateRef.current.details, first);
    dispatch({ type: 'details', details, customerId: clientCode, dropBaseline: true });
  }, []);

  return { applyPastedCopy, cancelPendingPaste, handleEditorPaste, pasteDetailsRow };
}
