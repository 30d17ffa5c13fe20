// Linking an open draft to a quotation revision: the draft is saved first, the link is previewed
// against the source so the entered values are kept, and the source then shows beside the lines.
import { useEffect, useRef, useState } from 'react';
import { LinkPurchaseOrderDraftSource, PreviewPurchaseOrderDraftLink } from '../../../bindings/quotation';
import { errorText } from '../../../lib/error-text';
import { buildDraftLinkInput, compareWithSource, currencyRemedyText, keepEnteredDecisions, linkConflictMessage } from '../comparison';
import { saveFallback, savedElsewhereLink, type EditorCore, type LinkTarget } from './editor-page-model';
import type { PurchaseOrderEditorState } from './editor-state';
import { newestKnownVersion } from '../record-text';
import type { useSourceReview } from './use-source-review';
import type { PurchaseOrderWrites } from './use-purchase-order-writes';
import { classifyWriteResult } from './write-input';

export function useDraftLink(core: EditorCore, writes: PurchaseOrderWrites, source: ReturnType<typeof useSourceReview>) {
  const { props, dispatch, stateRef, currencyRef, lastKnown, rec, mounted } = core;
  const { saveDraftOnce } = writes;
  const [linking, setLinking] = useState(false);
  const [linkError, setLinkError] = useState<string | null>(null);

  const link = async (target: LinkTarget) => {
    setLinking(true);
    setLinkError(null);
    let sourceCurrency: string | null = null;
    try {
      const outcome = await saveDraftOnce(false);
      if (outcome.kind === 'conflict') throw new Error(linkConflictMessage(outcome.conflict));
      if (outcome.kind === 'savedRecord') throw new Error(savedElsewhereLink);
      if (outcome.kind === 'error') throw new Error(outcome.message);
      const saved = outcome.order;
      const preview = await PreviewPurchaseOrderDraftLink(saved.ID, target.quotationId, target.revisionNumber);
      sourceCurrency = preview.Source?.Currency ?? null;
      const latest: PurchaseOrderEditorState = {
        ...stateRef.current,
        orderId: saved.ID,
        version: newestKnownVersion(saved.ID, saved.Version, lastKnown.current),
      };
      const kept = keepEnteredDecisions(compareWithSource(latest, preview.Source, currencyRef.current));
      const built = buildDraftLinkInput({ state: latest, review: preview, currency: currencyRef.current, ...kept, taxChoice: 'keep' });
      if (!built.input) throw new Error(built.error || 'The purchase order could not be linked.');
      const result = classifyWriteResult(await LinkPurchaseOrderDraftSource(built.input));
      if (result.kind === 'conflict') throw new Error(linkConflictMessage(result.conflict));
      if (result.kind === 'savedRecord') throw new Error(savedElsewhereLink);
      if (result.kind === 'empty') throw new Error('The server answered without a linked purchase order.');
      dispatch({ type: 'saveSucceeded', order: result.order, currency: currencyRef.current });
      lastKnown.current = { id: result.order.ID, version: result.order.Version };
      source.showSource(result.order.ID, preview.Source);
      rec.current.reload();
      props.onLinked?.(result.order);
    } catch (failure) {
      let text = errorText(failure, saveFallback);
      const s = stateRef.current;
      const remedy = sourceCurrency ? currencyRemedyText(s.sourceState, s.currency, sourceCurrency) : '';
      if (remedy !== '') text += ' ' + remedy;
      if (mounted.current) setLinkError(text);
    } finally {
      if (mounted.current) setLinking(false);
    }
  };

  const handledTarget = useRef<LinkTarget | null>(null);
  useEffect(() => {
    const target = props.pendingLinkTarget;
    if (!target || handledTarget.current === target) return;
    handledTarget.current = target;
    props.onLinkTargetHandled?.();
    void link(target);
    // Each target object is taken over once; the rest of the page is read through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.pendingLinkTarget]);

  return { linking, linkError };
}
