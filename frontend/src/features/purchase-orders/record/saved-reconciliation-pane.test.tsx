import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { backend } from '../../../bindings/models';
import { normalizeReconciliationSession } from '../reconciliation-session';
import { ReconciliationToggle, SavedReconciliationPane } from './saved-reconciliation-pane';
import { useSavedReconciliationHistory, type SavedHistoryArgs, type SavedReconciliationTransport } from './use-saved-reconciliation-history';
import { historyEntrySecondLine, normalizeSavedSessions, reconciliationValueText } from './saved-reconciliation';
import { IDR, order } from '../test-fixtures';

const diff = (fields: Record<string, unknown> = {}) => ({
  Key: 'header:paymentTerms',
  Field: 'header:paymentTerms',
  Kind: 'difference',
  Label: 'Payment terms',
  POValue: '60 days',
  SourceValue: '30 days',
  Status: 'resolved',
  Resolution: 'kept_po',
  ActorID: 0,
  UpdatedAt: '2026-03-01T10:00:00Z',
  History: [],
  ...fields,
});

const session = (id: number, revision: number, items: unknown[], active = false) =>
  normalizeReconciliationSession({ ID: id, SourceQuotationID: 7, SourceRevision: revision, Active: active, ReadOnly: true, Items: items as never, CreatedAt: '2026-02-01T09:00:00+07:00' });

const records = (version = 5) =>
  ({
    PurchaseOrderID: 42,
    POVersion: version,
    Sessions: [
      { Generation: 1, SourceAvailable: true, RepairCorrectionID: null, Session: session(1, 1, [diff()]) },
      { Generation: 2, SourceAvailable: true, RepairCorrectionID: 77, Session: session(2, 2, [], true) },
    ],
  }) as unknown as backend.POReconciliationSessions;

const savedOrder = order({ State: 'saved', QuotationID: 7, SourceRevision: 2, Version: 5 });

function Harness(props: Partial<SavedHistoryArgs> & { history?: backend.PurchaseOrderCorrectionDTO[]; onReload?: () => void }) {
  const state = useSavedReconciliationHistory({ orderId: 42, orderVersion: 5, ...props });
  return (
    <>
      <SavedReconciliationPane idPrefix="t" state={state} order={savedOrder} history={props.history ?? []} currency={IDR} actorNameFor={() => null} onReload={props.onReload} />
      <p data-testid="announcement">{state.announcement}</p>
    </>
  );
}

describe('normalizeSavedSessions', () => {
  it('fills defaults and sorts newest generation first, then highest session', () => {
    const r = normalizeSavedSessions({
      POVersion: 3,
      Sessions: [{ Generation: 1, Session: { ID: 4 } }, { Session: { ID: 9 } }, { Generation: 1, Session: { ID: 6 } }, { Generation: 2 }] as never,
    });
    expect(r.Sessions.map((s) => [s.Generation, s.Session.ID])).toEqual([
      [2, 0],
      [1, 6],
      [1, 4],
      [0, 9],
    ]);
    expect(r.Sessions[0]).toMatchObject({ SourceAvailable: true, RepairCorrectionID: null, Session: { ReadOnly: true, Items: [] } });
  });
});

describe('reconciliationValueText', () => {
  it.each([
    [25000, 'line:quantity', '2.5'],
    [150000, 'line:unitPrice', 'Rp150.000'],
    [10, 'header:discountPercent', '10%'],
    ['', 'line:description', '(empty)'],
    [null, 'line:description', '(empty)'],
    [{ Enabled: false, Percent: 0 }, 'line:discount', 'No discount'],
    [{ Enabled: true, Percent: 5 }, 'line:discount', '5%'],
    [{ TaxZone: 'NonFTZ', TaxType: 'Goods', ServiceCategory: '' }, 'tax_basis', 'NonFTZ · Goods'],
    [{ TaxZone: '' }, 'tax_basis', '(no basis recorded)'],
  ])('%j as %s reads %s', (value, field, text) => {
    expect(reconciliationValueText(value, field, IDR)).toBe(text);
  });
});

describe('historyEntrySecondLine', () => {
  const rec = (fields: Record<string, unknown>) => ({ Generation: 3, SourceAvailable: true, RepairCorrectionID: null, Session: session(5, 4, []), ...fields }) as never;
  const repair = { ID: 77, Kind: 'source_repair', Repair: { PreviousQuoteNumber: '1507260001', PreviousSourceRevision: 1, NewQuoteNumber: '1507260009', NewSourceRevision: 2 } } as never;
  it.each([
    ['a repair with details', { RepairCorrectionID: 77 }, [repair], 'Source repaired · Quotation 1507260001 rev 1 → Quotation 1507260009 rev 2 · generation 3'],
    ['a repair without details', { RepairCorrectionID: 78 }, [repair], 'Source repaired · details in correction history · generation 3'],
    ['the first generation', {}, [], 'Quotation 7 · generation 3'],
    ['a deleted source', { SourceAvailable: false }, [], 'Source deleted · Quotation 7 · revision 4 · generation 3'],
  ])('names %s', (_name, fields, history, text) => {
    expect(historyEntrySecondLine(rec(fields), history)).toBe(text);
  });
});

describe('SavedReconciliationPane', () => {
  it('shows the stale alert for a history of another version, and Reload lists again', async () => {
    const transport: SavedReconciliationTransport = { list: vi.fn().mockResolvedValueOnce(records(4)).mockResolvedValueOnce(records(5)) };
    const onReload = vi.fn();
    render(<Harness transport={transport} onReload={onReload} />);
    expect(await screen.findByText('This purchase order changed while its reconciliation was loading.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(onReload).toHaveBeenCalled();
    expect(await screen.findByText(/^Saved session · revision 2 · generation 2/)).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.id).toBe('t-pane-heading'));
  });

  it('shows a session without items without filters', () => {
    render(<Harness initial={records()} />);
    expect(screen.getByText('No differences were recorded for this session.')).toBeTruthy();
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(screen.getByText('Compared with QT-1507260001 · revision 2')).toBeTruthy();
  });

  it('steps back to a previous generation and returns to the current one', () => {
    render(<Harness initial={records()} />);
    fireEvent.click(screen.getByRole('button', { name: /Revision 1 · 1 resolved/ }));
    expect(screen.getByText(/^Previous saved session · revision 1 · generation 1/)).toBeTruthy();
    expect(screen.getByTestId('announcement').textContent).toBe('Showing saved session, revision 1, generation 1.');
    expect(document.activeElement?.id).toBe('t-pane-heading');
    expect(screen.getByRole('button', { name: /Revision 1/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Back to current session' }));
    expect(screen.getByTestId('announcement').textContent).toBe('Showing the current saved session.');
  });

  it('shows a resolved difference without a known actor with only its time, and its values when opened', () => {
    const one = { ...records(), Sessions: [{ Generation: 1, SourceAvailable: true, RepairCorrectionID: null, Session: session(1, 2, [diff()], true) }] } as never;
    render(<Harness initial={one} />);
    const row = screen.getByRole('button', { name: 'Payment terms, Kept PO. Show values' });
    expect(row.parentElement?.querySelector('p')?.textContent).not.toMatch(/by/);
    fireEvent.click(row);
    expect(screen.getByText('60 days')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Payment terms, Kept PO. Collapse' })).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: /Resolved/ }));
    expect(screen.getByRole('tab', { name: /Resolved/ }).getAttribute('aria-selected')).toBe('true');
  });

  // An extra line acknowledged, then given a reference the revision lacks and changed often enough that
  // the read's newest events no longer hold the acknowledgement.
  it.each([
    ['the service counts it over the whole history', { EverAcknowledged: true }, true],
    ['an event at hand holds it', { History: [{ Kind: 'extra_line', Status: 'resolved', Resolution: 'acknowledged_extra' }] }, true],
    ['neither', { EverAcknowledged: false }, false],
  ])('notes an acknowledged unknown reference when %s', (_name, fields, noted) => {
    const unknown = diff({ Key: 'line:id:2:match', Field: 'line:match', Kind: 'extra_line', LineKey: 'id:2', Label: 'Unknown reference · 9', POValue: '9', SourceValue: null, Status: 'unresolved', Resolution: null, HistoryCount: 31, ...fields });
    const one = { ...records(), Sessions: [{ Generation: 1, SourceAvailable: true, RepairCorrectionID: null, Session: session(1, 2, [unknown], true) }] } as never;
    render(<Harness initial={one} />);
    const text = screen.getByText(/^No Quotation line 9 exists\./).textContent;
    expect(text?.includes('Acknowledged: link a valid Quotation line to finalize.')).toBe(noted);
  });

  it('marks the link-time tax basis as protected with a drawn lock, never a character a plain machine has no glyph for', () => {
    const taxBasis = diff({ Key: 'link:taxBasis', Field: 'link:taxBasis', Kind: 'tax_basis', Label: 'Tax basis', POValue: { TaxZone: 'NonFTZ', TaxType: 'Goods', ServiceCategory: '' }, SourceValue: null, Resolution: 'used_quotation' });
    const one = { ...records(), Sessions: [{ Generation: 1, SourceAvailable: true, RepairCorrectionID: null, Session: session(1, 2, [taxBasis], true) }] } as never;
    render(<Harness initial={one} />);
    fireEvent.click(screen.getByRole('tab', { name: /Resolved/ }));
    const line = screen.getByText('Protected: changing the basis later is a correction or source repair.').parentElement!;
    expect(line.textContent).toMatch(/^NonFTZ · Goods\s*Protected/);
    expect(line.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
    expect(line.querySelector('svg[aria-hidden="true"]')).not.toBeNull();
  });

  it('offers Try again after a failed list', async () => {
    const transport: SavedReconciliationTransport = { list: vi.fn().mockRejectedValueOnce('boom').mockResolvedValueOnce(records()) };
    render(<Harness transport={transport} />);
    expect(screen.getByText('Loading the saved reconciliation…')).toBeTruthy();
    expect(await screen.findByText('The saved reconciliation history could not be loaded.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText(/^Saved session/)).toBeTruthy();
  });

  it('never lists with initial records', () => {
    const transport = { list: vi.fn() };
    const { result } = renderHook(() => useSavedReconciliationHistory({ orderId: 42, orderVersion: 5, initial: records(), transport }));
    act(() => result.current.reload());
    expect(transport.list).not.toHaveBeenCalled();
    expect(result.current.status).toBe('ready');
  });
});

describe('ReconciliationToggle', () => {
  it.each([
    ['loading', 'Reconciliation, loading. Open panel.'],
    ['stale', 'Reconciliation, failed to load. Open panel.'],
    ['ready', 'Reconciliation, read-only. Open panel.'],
  ] as const)('names its %s state', (status, name) => {
    const onOpen = vi.fn();
    render(<ReconciliationToggle status={status} resolvedCount={3} open={false} onOpen={onOpen} />);
    fireEvent.click(screen.getByRole('button', { name }));
    expect(onOpen).toHaveBeenCalled();
  });
});
