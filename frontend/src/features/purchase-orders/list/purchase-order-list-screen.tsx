import type { ComponentType } from 'react';
import { DeletionDialog, type DeletionDialogProps } from '../../deletion';
import { deletionTarget, modeState, type ListMode } from './list-state';
import { PurchaseOrderListView } from './purchase-order-list-view';
import { usePurchaseOrderList } from './use-purchase-order-list';

export interface PurchaseOrderListScreenProps {
  /** Opens one purchase order; while a returned promise is pending no other row opens. */
  onOpen: (id: number) => unknown;
  onAdd: () => void;
  isAdmin?: boolean;
  /** `drafts` or `archive` fix the state filter; without a mode every state is listed. */
  mode?: ListMode;
  /** Rows per page, the device's list page size. */
  pageSize?: number;
  /** The guarded deletion dialog opened from an administrator's row menu. */
  deletionDialog?: ComponentType<DeletionDialogProps>;
}

/** One page of purchase orders with search, filters and paging; the drafts and archive tabs. */
export function PurchaseOrderListScreen({
  onOpen,
  onAdd,
  isAdmin = false,
  mode,
  pageSize,
  deletionDialog: Dialog = DeletionDialog,
}: PurchaseOrderListScreenProps) {
  const { state, dispatch, opening, open, target, setTarget, reload } = usePurchaseOrderList(mode, pageSize, onOpen);

  return (
    <>
      <PurchaseOrderListView
        state={state}
        mode={mode}
        isAdmin={isAdmin}
        opening={opening}
        onFiltersChange={(patch) => dispatch({ type: 'filtersChanged', patch })}
        onResetFilters={() => dispatch({ type: 'resetFilters', state: modeState(mode) })}
        onPage={(next) => dispatch({ type: 'pageChanged', page: next })}
        onRetry={reload}
        onOpen={open}
        onAdd={onAdd}
        onDelete={(row) => setTarget(deletionTarget(row))}
      />
      {isAdmin && target && (
        <Dialog
          targetType="purchase_order"
          targetId={target.id}
          targetLabel={target.label}
          onClose={() => setTarget(null)}
          onDeleted={() => {
            setTarget(null);
            reload();
          }}
        />
      )}
    </>
  );
}
