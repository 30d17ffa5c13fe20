import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { normalizeReconciliationSession, type ReconciliationLine, type ReconciliationSession } from '../reconciliation-session';
import { usePurchaseOrderReconciliation, type ReconciliationTransport, type UsePurchaseOrderReconciliationArgs } from './use-reconciliation-session';
import { IDR, sourceLine } from '../test-fixtures';

const sources = [sourceLine({ QuotationItemNo: 1 })];
const line: ReconciliationLine = {
  clientKey: 'client:1',
  persistedId: 11,
  dtoAlias: 'client:1',
  displayNumber: 1,
  quotationItemNo: 1,
  quotationSubNo: null,
  values: { description: 'Cable tray', uom: 'Pc', quantity: '1', unitPrice: '1000', discountEnabled: false, discountPercent: '0' },
};

function stored(fields: Partial<ReconciliationSession> = {}): ReconciliationSession {
  return normalizeReconciliationSession({
    ID: 8,
    PurchaseOrderID: 42,
    POVersion: 5,
    Active: true,
    LineIdentities: [{ Key: 'client:1', ID: 11, Removed: false }],
    Items: [],
    ...fields,
  });
}

function transport(load: () => Promise<ReconciliationSession>): ReconciliationTransport & { save: ReturnType<typeof vi.fn> } {
  return {
    load: vi.fn(load),
    save: vi.fn(async (_id: string, session: ReconciliationSession) => ({ ...session, ID: session.ID || 8, POVersion: session.POVersion + 1 })),
  };
}

function args(t: ReconciliationTransport, fields: Partial<UsePurchaseOrderReconciliationArgs> = {}): UsePurchaseOrderReconciliationArgs {
  return {
    transport: t,
    orderId: 42,
    sourceState: 'live',
    sourceQuotationId: 9,
    sourceRevision: 2,
    poVersion: 5,
    readOnly: false,
    source: { paymentTerms: '30 days', incoterms: 'EXW' },
    sourceLines: sources,
    lines: [line],
    currency: IDR,
    actor: { id: 4, name: 'Dewi' },
    getFieldValue: () => '60 days',
    ...fields,
  };
}

describe('usePurchaseOrderReconciliation loading', () => {
  it.each([
    ['a stored session', () => Promise.resolve(stored()), 'ready', null],
    ['no session yet', () => Promise.reject('No reconciliation recorded for this purchase order'), 'ready', null],
    ['a failure', () => Promise.reject('service unavailable'), 'error', 'service unavailable'],
    ['a failure without text', () => Promise.reject(''), 'error', 'The reconciliation could not be loaded.'],
  ] as const)('with %s ends %s', async (_name, load, status, error) => {
    const t = transport(load);
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t)));
    await waitFor(() => expect(result.current.status).toBe(status));
    expect(result.current.error).toBe(error);
  });

  it('stays idle without a live source or stored order', () => {
    const t = transport(() => Promise.resolve(stored()));
    const { result, rerender } = renderHook((p: Partial<UsePurchaseOrderReconciliationArgs>) => usePurchaseOrderReconciliation(args(t, p)), {
      initialProps: { sourceState: 'former' },
    });
    expect(result.current.status).toBe('idle');
    rerender({ orderId: 0 });
    expect(result.current.status).toBe('idle');
    expect(t.load).not.toHaveBeenCalled();
  });

  it('drops the answer for an order that is no longer shown', async () => {
    let answerFirst!: (s: ReconciliationSession) => void;
    const t: ReconciliationTransport = {
      load: vi.fn((id: string) => (id === '42' ? new Promise<ReconciliationSession>((r) => (answerFirst = r)) : Promise.resolve(stored({ ID: 99 })))),
      save: vi.fn(),
    };
    const { result, rerender } = renderHook((p: Partial<UsePurchaseOrderReconciliationArgs>) => usePurchaseOrderReconciliation(args(t, p)), {
      initialProps: {},
    });
    rerender({ orderId: 43 });
    await waitFor(() => expect(result.current.session?.ID).toBe(99));
    await act(async () => answerFirst(stored({ ID: 8 })));
    expect(result.current.session?.ID).toBe(99);
  });
});

describe('usePurchaseOrderReconciliation decisions', () => {
  it('keeps a differing payment term on leaving the field and announces a match', async () => {
    const t = transport(() => Promise.resolve(stored()));
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t)));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    act(() => void result.current.commitField('header:paymentTerms', undefined, { autoKeep: true }));
    expect(result.current.items.find((i) => i.Key === 'header:paymentTerms')?.Resolution).toBe('kept_po');
    act(() => void result.current.commitField('header:paymentTerms', '30 days', { autoKeep: true }));
    expect(result.current.announcement).toBe('Payment terms: matches the Quotation.');
    expect(result.current.items.find((i) => i.Key === 'header:paymentTerms')?.Resolution).toBe('values_now_match');
  });

  it('announces an open difference with the count when nothing keeps it', async () => {
    const t = transport(() => Promise.resolve(stored()));
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t)));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    act(() => void result.current.commitField('header:incoterms', 'FOB'));
    expect(result.current.announcement).toBe('Incoterms: differs from the Quotation. 1 item to resolve.');
    expect(result.current.blockers).toEqual([{ kind: 'difference', label: 'Incoterms' }]);
  });

  it('reports a validation error and records nothing', async () => {
    const t = transport(() => Promise.resolve(stored()));
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t)));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    let outcome: ReturnType<typeof result.current.commitLine> = null;
    act(() => void (outcome = result.current.commitLine('client:1', 'quantity', 'x', { autoKeep: true })));
    expect(outcome!.validationError).toBe('Quantity must be greater than zero.');
    expect(result.current.announcement).toBe('Quantity must be greater than zero.');
    expect(result.current.items).toEqual([]);
  });

  it('skips commits while read-only', async () => {
    const t = transport(() => Promise.resolve(stored()));
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t, { readOnly: true })));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    expect(result.current.commitField('header:paymentTerms')).toBeNull();
    expect(result.current.commitLine('client:1', 'quantity', '2')).toBeNull();
  });
});

describe('usePurchaseOrderReconciliation saving', () => {
  it('saves a changed session with the new version once, and adopts the answer', async () => {
    const t = transport(() => Promise.resolve(stored()));
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t)));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    act(() => void result.current.commitLine('client:1', 'quantity', '3', { autoKeep: true }));

    let saved: Awaited<ReturnType<typeof result.current.persistAfterDraftSave>> | undefined;
    await act(async () => void (saved = await result.current.persistAfterDraftSave(6)));
    expect(t.save).toHaveBeenCalledTimes(1);
    expect(t.save.mock.calls[0][0]).toBe('42');
    expect(t.save.mock.calls[0][1].POVersion).toBe(6);
    expect(saved).toMatchObject({ ok: true, version: 7 });

    await act(async () => void (await result.current.persistAfterDraftSave(7)));
    expect(t.save).toHaveBeenCalledTimes(1);
  });

  it('keeps the session unsaved on failure so the next draft save retries', async () => {
    const t = transport(() => Promise.resolve(stored()));
    t.save.mockRejectedValueOnce('purchase order was saved since it was loaded');
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t)));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    act(() => void result.current.commitField('header:paymentTerms', 'Cash', { autoKeep: true }));
    let first: unknown;
    await act(async () => void (first = await result.current.persistAfterDraftSave(6)));
    expect(first).toMatchObject({ ok: false, error: 'purchase order was saved since it was loaded' });
    await act(async () => void (await result.current.persistAfterDraftSave(6)));
    expect(t.save).toHaveBeenCalledTimes(2);
  });

  it('creates the session on the first save when the service had none', async () => {
    const t = transport(() => Promise.reject('no reconciliation recorded'));
    const { result } = renderHook(() => usePurchaseOrderReconciliation(args(t, { lines: [] })));
    await waitFor(() => expect(result.current.status).toBe('ready'));
    // The quotation line is missing from the order, so the structural step records it.
    await waitFor(() => expect(result.current.items.map((i) => i.Key)).toEqual(['source:1:match']));
    await act(async () => void (await result.current.persistAfterDraftSave(6)));
    expect(t.save.mock.calls[0][1]).toMatchObject({ ID: 0, PurchaseOrderID: 42, SourceQuotationID: 9, SourceRevision: 2, POVersion: 6 });
  });
});
