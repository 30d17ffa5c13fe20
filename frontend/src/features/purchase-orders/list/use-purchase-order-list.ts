// The purchase-order list's controller: the query the filters and page make, read after a pause
// while a search is typed, with only the latest answer kept; and the one row being opened. A
// purchase order the person deleted (alone, or with its quotation's whole chain) never comes back
// with a read, whenever that read began; a quotation deleted elsewhere reads the list again, as
// its orders are now Source missing.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { ListPurchaseOrders } from '../../../bindings/quotation';
import { loadFailedText, outOfDateText } from '../../../components';
import { onOwnChange } from '../../../lib/own-changes';
import { keepPage, keptPage, withoutDeleted } from './kept-pages';
import {
  buildListQuery,
  filtersNotQueryable,
  listFailureTexts,
  purchaseOrderListReducer,
  screenInitialState,
  searchDelay,
  type ListMode,
} from './list-state';


const queryKey = (query: unknown) => (query ? JSON.stringify(query) : undefined);

// The screen's first state: its query's last answer when this session has one.
function firstState(mode: ListMode | undefined, pageSize: number | undefined) {
  const state = screenInitialState(mode, pageSize);
  const key = queryKey(buildListQuery(state.filters, state.page, state.pageSize).query);
  return purchaseOrderListReducer(state, { type: 'queryStarted', seq: 0, key, kept: keptPage(key) });
}

export function usePurchaseOrderList(mode: ListMode | undefined, pageSize: number | undefined, onOpen: (id: number) => unknown) {
  const [state, dispatch] = useReducer(purchaseOrderListReducer, undefined, () => firstState(mode, pageSize));
  const [retry, setRetry] = useState(0);
  const [opening, setOpening] = useState<number | null>(null);
  const openingRef = useRef<number | null>(null);
  const [target, setTarget] = useState<{ id: number; label: string } | null>(null);
  const seqCounter = useRef(0);
  const lastSearch = useRef(state.filters.search);
  const { filters, page } = state;
  const size = state.pageSize;
  // Deleted here for the screen's life: the service never lists them again, and a read begun before
  // the deletion may still.
  const deleted = useRef(new Set<number>());

  useEffect(
    () =>
      onOwnChange((change) => {
        const ids = change.removed?.purchaseOrders ?? [];
        for (const id of ids) deleted.current.add(id);
        if (ids.length > 0) dispatch({ type: 'rowsRemoved', ids });
        if (change.changed?.includes('purchaseOrders')) setRetry((n) => n + 1);
      }),
    [],
  );

  useEffect(() => {
    const seq = ++seqCounter.current;
    const delay = searchDelay(lastSearch.current, filters.search);
    lastSearch.current = filters.search;
    const { query, error } = buildListQuery(filters, page, size);
    const key = queryKey(query);
    dispatch({ type: 'queryStarted', seq, key, kept: keptPage(key) });
    if (!query) {
      dispatch({ type: 'queryFailed', seq, error: error || filtersNotQueryable });
      return;
    }
    let cancelled = false;
    const run = () => {
      ListPurchaseOrders(query).then(
        (answer) => {
          if (cancelled) return;
          const page = withoutDeleted(answer, deleted.current);
          if (key !== undefined && page) keepPage(key, page);
          dispatch({ type: 'queryLoaded', seq, page });
        },
        (failure) => {
          if (cancelled) return;
          dispatch({ type: 'queryFailed', seq, error: loadFailedText(failure, listFailureTexts), outOfDate: outOfDateText(failure, listFailureTexts) });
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
