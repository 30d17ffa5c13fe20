// The quotation source an open draft follows, as the editor shows it beside the lines: loaded once
// per stored live draft, replaced by a link or a Final Save review, or taken from the tutorial.
import { useEffect, useRef, useState } from 'react';
import type { backend } from '../../../bindings/models';
import { GetPurchaseOrderReview } from '../../../bindings/quotation';
import type { QuoteSource } from './editor-body';
import { quoteSourceOf, type EditorCore } from './editor-page-model';

export type EditorPhase = 'entry' | 'confirm';

export function useSourceReview(core: Pick<EditorCore, 'props' | 'tutorial' | 'state' | 'mounted'>, phase: EditorPhase) {
  const { props, tutorial, state, mounted } = core;
  const [quoteSource, setQuoteSource] = useState<QuoteSource | null>(null);
  const [sourceLines, setSourceLines] = useState<backend.PurchaseOrderSourceLineDTO[] | null>(null);
  // The record whose source is on screen, so it is read once however often the page renders.
  const reviewLoadedFor = useRef(0);

  const showSource = (id: number, source: backend.PurchaseOrderSourceDTO | null | undefined) => {
    setQuoteSource(quoteSourceOf(source));
    setSourceLines(source?.Lines ?? []);
    reviewLoadedFor.current = id;
  };

  const loadRun = useRef(0);
  useEffect(() => {
    if (phase !== 'entry') return;
    if (tutorial) {
      if (props.tutorialReview) {
        setQuoteSource(quoteSourceOf(props.tutorialReview.Source));
        setSourceLines(props.tutorialReview.Source?.Lines ?? []);
      }
      return;
    }
    const id = state.orderId;
    if (id < 1 || state.sourceState !== 'live' || reviewLoadedFor.current === id) return;
    reviewLoadedFor.current = id;
    const run = ++loadRun.current;
    GetPurchaseOrderReview(id).then(
      (loaded) => {
        if (run !== loadRun.current || !mounted.current) return;
        setQuoteSource(quoteSourceOf(loaded.Source));
        setSourceLines(loaded.Source?.Lines ?? []);
      },
      () => {
        if (run !== loadRun.current || !mounted.current) return;
        setQuoteSource(null);
        setSourceLines(null);
      },
    );
  }, [phase, tutorial, props.tutorialReview, state.orderId, state.sourceState, mounted]);

  return { quoteSource, sourceLines, showSource };
}
