import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { backend } from '../../../bindings/models';
import { IDR, order } from '../../../testing/purchase-orders';
import { actionBarCaption, PurchaseOrderActionBar } from './action-bar';
import { PurchaseOrderWorkspace, type PurchaseOrderWorkspaceProps } from './purchase-order-workspace';
import { closedWorkspace, usePurchaseOrderWorkspace, workspacePhase } from './use-purchase-order-workspace';

// The screens the workspace chooses between are tested with themselves; here each stub
// says which one was chosen and with what.
vi.mock('../editor/editor-page', () => ({
  PurchaseOrderEditorPage: (p: { order: backend.PurchaseOrderDTO; mode?: string; currency: { code: string }; onSaved?: (o: backend.PurchaseOrderDTO, c: boolean) => void }) => (
    <section aria-label={`editor ${p.order.ID} ${p.mode ?? 'draft'} ${p.currency.code}`}>
      <button onClick={() => p.onSaved?.({ ...p.order, ID: p.order.ID || 41 } as backend.PurchaseOrderDTO, false)}>Stub save</button>
      <button onClick={() => p.onSaved?.({ ...p.order, ID: p.order.ID || 41, State: 'saved' } as backend.PurchaseOrderDTO, false)}>Stub final</button>
    </section>
  ),
}));
vi.mock('../record/saved-purchase-order-view', () => ({
  SavedPurchaseOrderView: (p: { order: backend.PurchaseOrderDTO; canRepairSource?: boolean; onCorrect?: () => void; onAssigned?: (o: backend.PurchaseOrderDTO) => void }) => (
    <section aria-label={`saved ${p.order.ID} ${p.order.ConfirmationNumber ?? ''}`.trim()}>
      <button onClick={p.onCorrect}>Stub correct</button>
      <button onClick={() => p.onAssigned?.({ ...p.order, ConfirmationNumber: '2302260007' } as backend.PurchaseOrderDTO)}>Stub assign</button>
    </section>
  ),
}));
vi.mock('../list', () => ({
  PurchaseOrderListScreen: (p: { mode: string; pageSize?: number }) => <section aria-label={`list ${p.mode} ${p.pageSize}`} />,
}));

describe('workspace phase', () => {
  const saved = order({ State: 'saved' });
  const draft = order({ State: 'draft' });
  it.each([
    ['no order', closedWorkspace, 'list'],
    ['a reload runs', { ...closedWorkspace, draft: saved, refreshing: true, repairing: {} as backend.PurchaseOrderReviewDTO }, 'refreshing'],
    ['a repair runs', { ...closedWorkspace, draft: saved, repairing: {} as backend.PurchaseOrderReviewDTO }, 'repair'],
    ['a saved order', { ...closedWorkspace, draft: saved }, 'saved'],
    ['a saved order being corrected', { ...closedWorkspace, draft: saved, correcting: true }, 'editor'],
    ['a draft', { ...closedWorkspace, draft }, 'editor'],
  ] as const)('%s', (_name, state, phase) => {
    expect(workspacePhase(state)).toBe(phase);
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('usePurchaseOrderWorkspace cancel', () => {
  const accept = (_page: string, after: () => void) => after();

  it('cancelling a draft asks for Home, then clears the dirty flag and closes the order', () => {
    const { result } = renderHook(() => usePurchaseOrderWorkspace());
    act(() => result.current.open(order({ ID: 5 })));
    const request = vi.fn(accept);
    const setDirty = vi.fn();
    act(() => result.current.cancel(request, setDirty));
    expect(request.mock.calls[0][0]).toBe('home');
    expect(setDirty).toHaveBeenCalledWith(false);
    expect(result.current.phase).toBe('list');
  });

  it('a refused request changes nothing', () => {
    const { result } = renderHook(() => usePurchaseOrderWorkspace());
    act(() => result.current.open(order({ ID: 5 })));
    act(() => result.current.cancel(() => {}, () => {}));
    expect(result.current.draft?.ID).toBe(5);
  });

  it('cancelling a correction reloads the record and shows it saved', async () => {
    const reload = deferred<backend.PurchaseOrderDTO>();
    const { result } = renderHook(() => usePurchaseOrderWorkspace({ getPurchaseOrder: () => reload.promise }));
    act(() => result.current.open(order({ ID: 5, State: 'saved', PONumber: 'edited' })));
    act(() => result.current.correct());
    expect(result.current.phase).toBe('editor');
    const request = vi.fn(accept);
    act(() => result.current.cancel(request, () => {}));
    expect(request.mock.calls[0][0]).toBe('po');
    expect(result.current.phase).toBe('refreshing');
    await act(async () => reload.resolve(order({ ID: 5, State: 'saved', PONumber: 'stored' })));
    expect(result.current.phase).toBe('saved');
    expect(result.current.draft?.PONumber).toBe('stored');
  });

  it('a failed reload closes the order and reports the failure', async () => {
    const onRefreshError = vi.fn();
    const { result } = renderHook(() => usePurchaseOrderWorkspace({ onRefreshError, getPurchaseOrder: () => Promise.reject('gone') }));
    act(() => result.current.open(order({ ID: 5, State: 'saved' })));
    act(() => result.current.correct());
    await act(async () => result.current.cancel(accept, () => {}));
    expect(result.current.phase).toBe('list');
    expect(onRefreshError).toHaveBeenCalledWith('gone');
  });

  it('a reload that ends after another order was opened changes nothing', async () => {
    const reload = deferred<backend.PurchaseOrderDTO>();
    const onRefreshError = vi.fn();
    const { result } = renderHook(() => usePurchaseOrderWorkspace({ onRefreshError, getPurchaseOrder: () => reload.promise }));
    act(() => result.current.open(order({ ID: 5, State: 'saved' })));
    act(() => result.current.correct());
    act(() => result.current.cancel(accept, () => {}));
    act(() => result.current.open(order({ ID: 9 })));
    await act(async () => reload.resolve(order({ ID: 5, State: 'saved' })));
    expect(result.current.draft?.ID).toBe(9);
    expect(result.current.phase).toBe('editor');
  });
});

function Harness(props: Partial<PurchaseOrderWorkspaceProps> & { initial?: backend.PurchaseOrderDTO }) {
  const workspace = usePurchaseOrderWorkspace();
  const { initial, ...rest } = props;
  return (
    <>
      <button onClick={() => initial && workspace.open(initial)}>Open it</button>
      <PurchaseOrderWorkspace
        workspace={workspace}
        currency={IDR}
        uomOptions={[]}
        incotermOptions={[]}
        tab="editor"
        onAdd={() => {}}
        onOpen={() => {}}
        onBack={() => {}}
        {...rest}
      />
    </>
  );
}

describe('PurchaseOrderWorkspace screens', () => {
  it.each([
    ['drafts', 'list drafts 25'],
    ['archive', 'list archive 25'],
  ] as const)('the %s tab lists with the device page size', (tab, name) => {
    render(<Harness tab={tab} pageSize={25} />);
    expect(screen.getByRole('region', { name })).toBeTruthy();
  });

  it('the editor tab without a blank draft offers the new-order card', () => {
    const onAdd = vi.fn();
    render(<Harness onAdd={onAdd} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add Purchase Order from a Quotation' }));
    expect(onAdd).toHaveBeenCalledOnce();
  });

  it('a blank draft becomes the open order at its first save, and Final Save moves to the record', () => {
    const onSaved = vi.fn();
    render(<Harness blankDraft={order({ ID: 0, QuotationID: 0 })} onSaved={onSaved} />);
    fireEvent.click(screen.getByRole('button', { name: 'Stub save' }));
    expect(screen.getByRole('region', { name: 'editor 41 draft IDR' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stub final' }));
    expect(screen.getByRole('region', { name: 'saved 41' })).toBeTruthy();
    expect(onSaved.mock.calls.map((c) => [c[0].State, c[1]])).toEqual([
      ['draft', false],
      ['saved', false],
    ]);
  });

  it('a saved record turns into a correction editor, and a corrected save is reported as one', () => {
    const onSaved = vi.fn();
    render(<Harness initial={order({ ID: 7, State: 'saved' })} onSaved={onSaved} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open it' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stub correct' }));
    expect(screen.getByRole('region', { name: 'editor 7 correction IDR' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stub final' }));
    expect(onSaved.mock.calls[0][1]).toBe(true);
    expect(screen.getByRole('region', { name: 'saved 7' })).toBeTruthy();
  });

  it('an assigned confirmation number stays on the record without a reload', () => {
    const onOpen = vi.fn();
    render(<Harness initial={order({ ID: 7, State: 'saved' })} onOpen={onOpen} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open it' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stub assign' }));
    expect(screen.getByRole('region', { name: 'saved 7 2302260007' })).toBeTruthy();
    expect(onOpen).not.toHaveBeenCalled();
  });

  it.each([
    ['an open order', { initial: order({ ID: 7, Currency: 'JPY' }) }, 'JPY'],
    ['the blank draft', { blankDraft: order({ ID: 0, Currency: 'SGD' }) }, 'SGD'],
  ])('a currency the catalogue lacks shows the notice instead of %s', (_name, props, code) => {
    render(<Harness {...props} currency={null} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open it' }));
    expect(screen.getByRole('alert').textContent).toBe(
      `The purchase order's currency (${code}) is not in the loaded currency catalogue, so money cannot be edited safely yet.`,
    );
    expect(screen.queryByRole('region')).toBeNull();
  });
});

describe('leaving a source repair', () => {
  // A flow that records a choice (the workspace becomes dirty) and offers its Back.
  const Flow = (p: { onCancel: () => void; onDirtyChange?: (dirty: boolean) => void }) => (
    <section aria-label="repair">
      <button onClick={() => p.onDirtyChange?.(true)}>Stub choose</button>
      <button onClick={p.onCancel}>Back without repairing</button>
    </section>
  );

  function RepairHarness({ confirmRepairLeave, onDirtyChange }: Pick<PurchaseOrderWorkspaceProps, 'confirmRepairLeave' | 'onDirtyChange'>) {
    const workspace = usePurchaseOrderWorkspace();
    return (
      <>
        <button onClick={() => workspace.open(order({ ID: 7, State: 'saved' }))}>Open it</button>
        <button onClick={() => workspace.repair({ Order: order({ ID: 7, State: 'saved' }) } as backend.PurchaseOrderReviewDTO)}>Repair it</button>
        <PurchaseOrderWorkspace
          workspace={workspace}
          currency={IDR}
          uomOptions={[]}
          incotermOptions={[]}
          tab="editor"
          onAdd={() => {}}
          onOpen={() => {}}
          onBack={() => {}}
          sourceRepairFlow={Flow as PurchaseOrderWorkspaceProps['sourceRepairFlow']}
          confirmRepairLeave={confirmRepairLeave}
          onDirtyChange={onDirtyChange}
        />
      </>
    );
  }

  it('asks before the choices are dropped, and keeps them and the guard when the user keeps editing', () => {
    let pending: (() => void) | null = null;
    const confirmRepairLeave = vi.fn((leave: () => void) => {
      pending = leave;
    });
    const onDirtyChange = vi.fn();
    render(<RepairHarness confirmRepairLeave={confirmRepairLeave} onDirtyChange={onDirtyChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open it' }));
    fireEvent.click(screen.getByRole('button', { name: 'Repair it' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stub choose' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back without repairing' }));

    // Asked, not yet answered: the repair and its unsaved-changes flag stay.
    expect(confirmRepairLeave).toHaveBeenCalledOnce();
    expect(onDirtyChange.mock.calls).toEqual([[true]]);
    expect(screen.getByRole('region', { name: 'repair' })).toBeTruthy();

    act(() => pending?.());
    expect(onDirtyChange).toHaveBeenLastCalledWith(false);
    expect(screen.getByRole('region', { name: 'saved 7' })).toBeTruthy();
  });
});

describe('PurchaseOrderActionBar', () => {
  const base = {
    mode: 'draft' as const,
    dirty: false,
    saving: false,
    reviewLoading: false,
    sourceLess: false,
    unresolvedCount: 0,
    blockedMessage: null,
    onSave: vi.fn(),
    onFinalSave: vi.fn(),
    onCancel: vi.fn(),
    onBlockedActivate: vi.fn(),
  };

  it.each([
    [{}, 'All changes saved'],
    [{ dirty: true, sourceLess: true }, 'Unsaved changes · Link a Quotation before Final Save.'],
    [{ dirty: true, unresolvedCount: 1, blockedMessage: 'Resolve 1 blocker to enable Final Save: Line 2' }, 'Resolve 1 blocker to enable Final Save: Line 2'],
  ])('caption %#', (over, text) => {
    expect(actionBarCaption({ ...base, ...over })).toBe(text);
  });

  it('a blocked Final Save stays clickable and leads to the blocker; a source-less one is disabled', () => {
    const actions = { ...base, onBlockedActivate: vi.fn(), onFinalSave: vi.fn() };
    const { rerender } = render(<PurchaseOrderActionBar actions={{ ...actions, unresolvedCount: 2, blockedMessage: 'Resolve 2 blockers' }} />);
    const final = () => screen.getByRole('button', { name: 'Final Save' }) as HTMLButtonElement;
    expect(final().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(final());
    expect(actions.onBlockedActivate).toHaveBeenCalledOnce();
    expect(actions.onFinalSave).not.toHaveBeenCalled();
    rerender(<PurchaseOrderActionBar actions={{ ...actions, sourceLess: true }} />);
    expect(final().disabled).toBe(true);
    rerender(<PurchaseOrderActionBar actions={{ ...actions, mode: 'correction', saving: true }} />);
    expect(screen.queryByRole('button', { name: 'Final Save' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Save correction' }).textContent).toBe('Saving…');
    expect(screen.getByRole('button', { name: 'Cancel correction' })).toBeTruthy();
  });
});
