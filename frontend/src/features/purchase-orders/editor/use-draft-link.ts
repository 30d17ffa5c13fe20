// Linking an open draft to a quotation revision: the draft is saved first, the link is previewed
// against the source so the entered values are kept, the user settles the tax basis when the two
// differ, and the source then shows beside the lines.
import { useEffect, useRef, useState } from 'react';
import { LinkPurchaseOrderDraftSource, PreviewPurchaseOrderDraftLink } from '../../../bindings/quotation';
import { errorText } from '../../../lib/error-text';
import type { backend } from '../../../bindings/models';
import { currencyRemedyText, linkConflictMessage } from '../comparison';
import { nextDraftLinkStep, type DraftLinkTaxChoice } from './draft-link-step';
import { saveFallback, savedElsewhereLink, type EditorCore, type LinkTarget } from './editor-page-model';
import type { PurchaseOrderEditorState } from './editor-state';
import { newestKnownVersion } from '../record-text';
import type { useSourceReview } from './use-source-review';
import type { PurchaseOrderWrites } from './use-purchase-order-writes';
import { classifyWriteResult } from './write-input';

// The link waits here while the user decides the tax basis; the draft is already saved.
interface PendingTaxChoice {
  question: string;
  review: backend.PurchaseOrderDraftLinkReviewDTO;
  savedId: number;
  savedVersion: number;
}

export function useDraftLink(core: EditorCore, writes: PurchaseOrderWrites, source: ReturnType<typeof useSourceReview>) {
  const { props, dispatch, stateRef, currencyRef, lastKnown, rec, mounted } = core;
  const { saveDraftOnce } = writes;
  const [linking, setLinking] = useState(false);
  const [linkError, setLinkError] = useState<string | null>(null);
  const [taxQuestion, setTaxQuestion] = useState<PendingTaxChoice | null>(null);

  const fail = (failure: unknown, sourceCurrency: string | null) => {
    let text = errorText(failure, saveFallback);
    const s = stateRef.current;
    const remedy = sourceCurrency ? currencyRemedyText(s.sourceState, s.currency, sourceCurrency) : '';
    if (remedy !== '') text += ' ' + remedy;
    if (mounted.current) setLinkError(text);
  };

  // Builds the link from the newest state and sends it, or stops to ask for the tax basis.
  const send = async (review: backend.PurchaseOrderDraftLinkReviewDTO, savedId: number, savedVersion: number, taxChoice: DraftLinkTaxChoice) => {
    const latest: PurchaseOrderEditorState = {
      ...stateRef.current,
      orderId: savedId,
      version: newestKnownVersion(savedId, savedVersion, lastKnown.current),
    };
    const step = nextDraftLinkStep(latest, review, currencyRef.current, taxChoice);
    if (step.kind === 'askTax') {
      if (mounted.current) setTaxQuestion({ question: step.question, review, savedId, savedVersion });
      return;
    }
    if (step.kind === 'error') throw new Error(step.message);
    const result = classifyWriteResult(await LinkPurchaseOrderDraftSource(step.input));
    if (result.kind === 'conflict') throw new Error(linkConflictMessage(result.conflict));
    if (result.kind === 'savedRecord') throw new Error(savedElsewhereLink);
    if (result.kind === 'empty') throw new Error('The server answered without a linked purchase order.');
    dispatch({ type: 'saveSucceeded', order: result.order, currency: currencyRef.current });
    lastKnown.current = { id: result.order.ID, version: result.order.Version };
    source.showSource(result.order.ID, review.Source);
    rec.current.reload();
    props.onLinked?.(result.order);
  };

  const link = async (target: LinkTarget) => {
    setLinking(true);
    setLinkError(null);
    setTaxQuestion(null);
    let sourceCurrency: string | null = null;
    try {
      const outcome = await saveDraftOnce(false);
      if (outcome.kind === 'conflict') throw new Error(linkConflictMessage(outcome.conflict));
      if (outcome.kind === 'savedRecord') throw new Error(savedElsewhereLink);
      if (outcome.kind === 'error') throw new Error(outcome.message);
      const saved = outcome.order;
      const preview = await PreviewPurchaseOrderDraftLink(saved.ID, target.quotationId, target.revisionNumber);
      sourceCurrency = preview.Source?.Currency ?? null;
      await send(preview, saved.ID, saved.Version, '');
    } catch (failure) {
      fail(failure, sourceCurrency);
    } finally {
      if (mounted.current) setLinking(false);
    }
  };

  const chooseTax = async (choice: Exclude<DraftLinkTaxChoice, ''>) => {
    const pending = taxQuestion;
    if (!pending) return;
    setTaxQuestion(null);
    setLinking(true);
    try {
      await send(pending.review, pending.savedId, pending.savedVersion, choice);
    } catch (failure) {
      fail(failure, pending.review.Source?.Currency ?? null);
    } finally {
      if (mounted.current) setLinking(false);
    }
  };

  // The draft stays saved and unlinked; Link a Quotation asks again.
  const cancelTax = () => setTaxQuestion(null);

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

  return { linking, linkError, taxQuestion, chooseTax, cancelTax };
}
