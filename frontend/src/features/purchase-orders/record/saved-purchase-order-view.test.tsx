import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { backend } from '../../../bindings/models';
import { AssignPurchaseOrderConfirmationNumber, GetPurchaseOrderDocumentState, GetPurchaseOrderHistory, ListPOReconciliationSessions } from '../../../bindings/quotation';
import { CorrectionHistoryCard } from './correction-history-card';
import { SavedPurchaseOrderView, type SavedPurchaseOrderViewProps } from './saved-purchase-order-view';
import { groupRecordLines, savedRecordTotals, sourceDescription } from './saved-record';
import { IDR, item, line, order } from '../test-fixtures';

vi.mock('../../../bindings/quotation', () => ({
  AssignPurchaseOrderConfirmationNumber: vi.fn(),
  GetPurchaseOrderHistory: vi.fn(),
  GetPurchaseOrderDocumentState: vi.fn(),
  GetActivePurchaseOrderDocumentContent: vi.fn(),
  AttachPurchaseOrderDocument: vi.fn(),
  RemovePurchaseOrderDocument: vi.fn(),
  ListPOReconciliationSessions: vi.fn(),
}));

const saved = (fields: Partial<backend.PurchaseOrderDTO> = {}) =>
  order({
    State: 'saved',
    Items: [item({ ID: 1, NetMinor: 1000, GrossMinor: 1000 }), item({ ID: 2, LineNumber: 2, QuotationItemNo: 2, NetMinor: 500, GrossMinor: 500 })],
    SubtotalMinor: 1500,
    PpnMinor: 165,
    GrandTotalMinor: 1665,
    ...fields,
  });

const noSessions = { PurchaseOrderID: 42, POVersion: 5, Sessions: [] } as unknown as backend.POReconciliationSessions;

const correction = (fields: Partial<backend.PurchaseOrderCorrectionDTO> = {}) =>
  ({
    UUID: 'c1',
    ID: 77,
    Kind: 'correction',
    PreviousVersion: 3,
    ResultingVersion: 4,
    ActorName: '',
    CreatedAt: '2026-03-02T09:30:00+07:00',
    Reason: 'Customer revised PO',
    Attachment: null,
    Items: [],
    SubtotalMinor: 0,
    PpnBps: 1100,
    PpnMinor: 0,
    GrandTotalMinor: 0,
    ...fields,
  }) as backend.PurchaseOrderCorrectionDTO;

function view(props: Partial<SavedPurchaseOrderViewProps> = {}) {
  return render(
    <SavedPurchaseOrderView
      order={saved()}
      currency={IDR}
      onBack={vi.fn()}
      historyInitial={[]}
      reconciliationInitial={noSessions}
      documentInitialState={{ Document: null, Versions: [] } as never}
      {...props}
    />,
  );
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(GetPurchaseOrderDocumentState).mockResolvedValue({ Document: null, Versions: [] } as never);
  vi.mocked(ListPOReconciliationSessions).mockResolvedValue(noSessions);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('saved record figures', () => {
  it('sums stored line figures and marks a sum beyond the exact range unknown', () => {
    const big = saved({ Items: [item({ GrossMinor: Number.MAX_SAFE_INTEGER }), item({ GrossMinor: 1, DiscountMinor: 3 })] });
    expect(savedRecordTotals(big)).toMatchObject({ grossMinor: null, rowDiscountMinor: 3n, subtotalMinor: 1500n, grandTotalMinor: 1665n });
  });

  it('groups split lines by first appearance', () => {
    const lines = [line({ groupKey: 'g' }), line(), line({ groupKey: 'g' })];
    expect(groupRecordLines(lines).map((g) => g.lines.map((l) => l.index))).toEqual([[0, 2], [1]]);
  });

  it.each([
    ['a live source', saved(), 'quotation 1507260001 revision 1'],
    ['a deleted source', saved({ SourceMissing: true, SourceState: 'former' }), 'former quotation 1507260001 revision 1'],
    ['no source', saved({ SourceState: 'never', QuotationID: 0, QuoteNumber: '' }), 'no quotation linked'],
  ])('describes %s', (_name, o, text) => {
    expect(sourceDescription(o)).toBe(text);
  });
});

describe('SavedPurchaseOrderView confirmation number', () => {
  it('shows the assigned number at once and keeps it when an older record arrives', async () => {
    let answer!: (o: backend.PurchaseOrderDTO) => void;
    vi.mocked(AssignPurchaseOrderConfirmationNumber).mockReturnValue(new Promise((r) => (answer = r)));
    const onAssigned = vi.fn();
    const { rerender } = view({ onAssigned });
    expect(screen.getByTestId('confirmation-number').textContent).toBe('Not assigned');
    fireEvent.click(screen.getByRole('button', { name: 'Assign confirmation number' }));
    expect((screen.getByRole('button', { name: 'Assigning…' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer(saved({ Version: 6, ConfirmationNumber: '2303260001' })));
    expect(screen.getByTestId('confirmation-number').textContent).toBe('2303260001');
    expect(onAssigned).toHaveBeenCalledWith(expect.objectContaining({ ConfirmationNumber: '2303260001' }));
    rerender(<SavedPurchaseOrderView order={saved({ Version: 5 })} currency={IDR} onBack={vi.fn()} historyInitial={[]} reconciliationInitial={noSessions} />);
    expect(screen.getByTestId('confirmation-number').textContent).toBe('2303260001');
    expect(screen.getByRole('button', { name: 'Copy confirmation number' })).toBeTruthy();
  });

  it('shows the service text when the assignment is refused', async () => {
    vi.mocked(AssignPurchaseOrderConfirmationNumber).mockRejectedValue('purchase order is not saved');
    view();
    fireEvent.click(screen.getByRole('button', { name: 'Assign confirmation number' }));
    expect(await screen.findByText('purchase order is not saved')).toBeTruthy();
    expect(screen.getByTestId('confirmation-number').textContent).toBe('Not assigned');
  });

  it.each([
    ['copied', () => Promise.resolve(), 'Confirmation number copied.'],
    ['refused', () => Promise.reject(new Error('denied')), 'The confirmation number could not be copied. Select it and copy it manually.'],
  ])('reports a %s copy', async (_name, writeText, text) => {
    const write = vi.fn(writeText);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: write } });
    view({ order: saved({ ConfirmationNumber: '2303260001' }) });
    fireEvent.click(screen.getByRole('button', { name: 'Copy confirmation number' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(write).toHaveBeenCalledWith('2303260001');
  });
});

describe('SavedPurchaseOrderView record', () => {
  it('lands on the heading and shows lines with their stored totals', () => {
    view();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'PO-1' }));
    const table = screen.getByRole('table', { name: 'Saved purchase order lines' });
    const rows = within(table).getAllByRole('row');
    expect(within(rows[1]).getAllByRole('cell').map((c) => c.textContent)).toEqual(['1', 'Cable tray', 'Extra line', '1 Pc', 'Rp1.000', '—', 'Rp1.000']);
    expect(within(rows[2]).getByText('Quotation 2')).toBeTruthy();
    expect(screen.getByText('Rp1.665')).toBeTruthy();
  });

  it('offers only the relink when the source was deleted', () => {
    view({ order: saved({ SourceMissing: true, SourceState: 'former' }), onCorrect: vi.fn(), canRepairSource: true, onRepairSource: vi.fn() });
    expect(screen.queryByRole('button', { name: 'Correct values' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Link Quotation' })).toBeTruthy();
    expect(screen.getByText('Source missing', { selector: 'span' })).toBeTruthy();
  });

  it('loads the history and keeps the record usable when it fails', async () => {
    vi.mocked(GetPurchaseOrderHistory).mockRejectedValue('');
    view({ historyInitial: undefined });
    expect(screen.getByText('Loading the correction history…')).toBeTruthy();
    expect(await screen.findByText('The purchase order history could not be loaded.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Back to archive' })).toBeTruthy();
  });

  it('returns from a cancelled repair to the repair button', () => {
    const handled = vi.fn();
    view({ canRepairSource: true, onRepairSource: vi.fn(), repairReturn: { kind: 'cancelled' }, onRepairReturnHandled: handled });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Repair source link' }));
    expect(handled).toHaveBeenCalledTimes(1);
  });

  it('on a narrow window opens the reconciliation as a sheet that Escape closes', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('max-width'), addEventListener: () => {}, removeEventListener: () => {} }));
    view();
    const toggle = screen.getByRole('button', { name: 'Reconciliation, read-only. Open panel.' });
    fireEvent.click(toggle);
    const sheet = screen.getByRole('region', { name: 'Reconciliation' });
    await waitFor(() => expect(document.activeElement?.id).toBe('saved-sheet-pane-heading'));
    fireEvent.keyDown(within(sheet).getByRole('button', { name: 'Close reconciliation' }), { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Reconciliation' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Reconciliation, read-only. Open panel.' }));
  });
});

describe('CorrectionHistoryCard', () => {
  it('says so when nothing was recorded', () => {
    render(<CorrectionHistoryCard entries={[]} currency={IDR} />);
    expect(screen.getByText('Nothing recorded yet')).toBeTruthy();
    expect(screen.getByText('No corrections have been recorded for this purchase order.')).toBeTruthy();
  });

  it('shows entries in the order given with actor, repair and attachment texts', () => {
    const repair = correction({
      UUID: 'c2',
      Kind: 'source_repair',
      PreviousVersion: 4,
      ResultingVersion: 5,
      ActorName: 'Dewi',
      CreatedAt: '',
      Repair: { PreviousQuoteNumber: '1507260001', PreviousSourceRevision: 1, NewQuoteNumber: '1507260009', NewSourceRevision: 2, PreviousCustomerName: 'PT A', NewCustomerName: 'PT A', Decisions: [] } as never,
      Attachment: { Version: 2, Filename: '', SHA256: 'a'.repeat(64) } as never,
    });
    render(<CorrectionHistoryCard entries={[repair, correction()]} currency={IDR} />);
    expect(screen.getByText('2 snapshots')).toBeTruthy();
    const entries = screen.getAllByRole('listitem').filter((li) => li.parentElement?.tagName === 'OL');
    expect(entries[0].textContent).toContain('Version 4 → 5');
    expect(entries[0].textContent).toContain('Dewi · an unknown time');
    expect(entries[0].textContent).toContain('Quotation 1507260001 · revision 1 → Quotation 1507260009 · revision 2');
    expect(entries[0].textContent).toContain('Every compared value matched the new revision.');
    expect(entries[0].textContent).toContain('Customer PO PDF v2 · customer-po.pdf · sha256 aaaaaaaaaaaa…');
    expect(entries[1].textContent).toContain('Unknown staff member · 2026-03-02 09:30 +07:00');
    expect(entries[1].textContent).toContain('Reason: Customer revised PO');
  });
});
