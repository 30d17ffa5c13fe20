// The purchase-order list's controller: the query the filters and page make, read after a pause
// while a search is typed, with only the latest answer kept; and the one row being opened.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { ListPurchaseOrders } from '../../../bindings/quotation';
import { errorText } from '../../../lib/error-text';
import {
  buildListQuery,
  filtersNotQueryable,
  listLoadFailed,
  purchaseOrderListReducer,
  screenInitialState,
  searchDelay,
  type ListMode,
} from './list-state';


export function usePurchaseOrderList(mode: ListMode | undefined, pageSize: number | undefined, onOpen: (id: number) => unknown) {
  const [state, dispatch] = useReducer(purchaseOrderListReducer, undefined, () => screenInitialState(mode, pageSize));
  const [retry, setRetry] = useState(0);
  const [opening, setOpening] = useState<number | null>(null);
  const openingRef = useRef<number | null>(null);
  const [target, setTarget] = useState<{ id: number; label: string } | null>(null);
  const seqCounter = useRef(0);
  const lastSearch = useRef(state.filters.search);
  const { filters, page } = state;
  const size = state.pageSize;

  useEffect(() => {
    const seq = ++seqCounter.current;
    const delay = searchDelay(lastSearch.current, filters.search);
    lastSearch.current = filters.search;
    const { query, error } = buildListQuery(filters, page, size);
    dispatch({ type: 'queryStarted', seq });
    if (!query) {
      dispatch({ type: 'queryFailed', seq, error: error || filtersNotQueryable });
      return;
    }
    let cancelled = false;
    const run = () => {
      ListPurchaseOrders(query).then(
        (answer) => {
          if (!cancelled) dispatch({ type: 'queryLoaded', seq, page: answer });
        },
        (failure) => {
          if (!cancelled) dispatch({ type: 'queryFailed', seq, error: errorText(failure, listLoadFailed) });
        },
      );
    };
    const timer = delay > 0 ? setTimeout(run, delay) : null;
    if (timer === null) run();
    return () => {
      cancelled = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [filters, page, size, retry]);

  const open = useCallback(
    (id: number) => {
      if (openingRef.current !== null) return;
      openingRef.current = id;
      setOpening(id);
      const settle = () => {
        openingRef.current = null;
        setOpening(null);
      };
      let result: unknown;
      try {
        result = onOpen(id);
      } catch {
        settle();
        return;
      }
      if (result && typeof (result as PromiseLike<unknown>).then === 'function') {
        (result as PromiseLike<unknown>).then(settle, settle);
      } else {
        settle();
      }
    },
    [onOpen],
  );

  return {
    state,
    dispatch,
    opening,
    open,
    target,
    setTarget,
    reload: () => setRetry((n) => n + 1),
  };
}
