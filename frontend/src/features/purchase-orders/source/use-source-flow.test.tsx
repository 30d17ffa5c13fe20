import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { backend } from '../../../bindings/models';
import {
  CreatePurchaseOrderDraft,
  GetPurchaseOrder,
  ListPOSourceQuotations,
  ListPOSourceRevisions,
  ReviewPurchaseOrderSource,
  ValidatePOSource,
} from '../../../bindings/quotation';
import { ToastProvider } from '../../../components';
import { enabledButton } from '../../../testing/enabled-button';
import { usePurchaseOrderSourceFlow, type PurchaseOrderSourceFlow, type SourceFlowHost } from './use-source-flow';

vi.mock('../../../bindings/quotation', () => ({
  CreatePurchaseOrderDraft: vi.fn(),
  GetPurchaseOrder: vi.fn(),
  ListPOSourceQuotations: vi.fn(),
  ListPOSourceRevisions: vi.fn(),
  ReviewPurchaseOrderSource: vi.fn(),
  ValidatePOSource: vi.fn(),
}));

const order = (over: Partial<backend.PurchaseOrderDTO> = {}) =>
  ({ ID: 70, State: 'draft', QuoteNumber: '1501250001', SourceRevision: 1, PaymentTerms: '', ...over }) as backend.PurchaseOrderDTO;

function host(over: Partial<SourceFlowHost> = {}): SourceFlowHost {
  return {
    openRecord: null,
    defaultReceivedDate: '2025-06-01',
    tutorialTourRunning: false,
    openTutorialPicker: vi.fn(),
    openInWorkspace: vi.fn(),
    repairInWorkspace: vi.fn(),
    applyDefaults: vi.fn((o: backend.PurchaseOrderDTO) => ({ ...o, PaymentTerms: 'Net 30' })),
    showPurchaseOrderPage: vi.fn(),
    requestPurchaseOrderPage: vi.fn((after: () => void) => after()),
    clearUnsavedChanges: vi.fn(),
    ...over,
  };
}

function mount(h: SourceFlowHost) {
  const flow: { current: PurchaseOrderSourceFlow | null } = { current: null };
  function Root() {
    flow.current = usePurchaseOrderSourceFlow(h);
    return <>{flow.current.picker}</>;
  }
  render(
    <ToastProvider>
      <Root />
    </ToastProvider>,
  );
  return flow as { current: PurchaseOrderSourceFlow };
}

const toast = () => screen.getByRole('region', { name: 'Notifications' }).textContent;

async function pickFirstSource() {
  fireEvent.click(await screen.findByRole('button', { name: 'Quotation 1501250001, PT Maju' }));
  fireEvent.click(await enabledButton('Continue to confirmation'));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Confirm source' })));
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(ListPOSourceQuotations).mockResolvedValue({
    Quotations: [
      { QuoteNumber: '1501250001', Subject: 'Pumps', CustomerName: 'PT Maju', ID: 5, LatestRevision: 1, IssuedRevisionCount: 1, ActivePO: null },
      { QuoteNumber: '1501250002', Subject: 'Valves', CustomerName: 'PT Maju', ID: 6, LatestRevision: 1, IssuedRevisionCount: 1, ActivePO: { ID: 71, State: 'draft' } },
    ],
    Page: 1,
    PageSize: 15,
    Total: 2,
    TotalPages: 1,
  });
  vi.mocked(ListPOSourceRevisions).mockResolvedValue({
    QuoteNumber: '1501250001',
    Subject: 'Pumps',
    CustomerName: 'PT Maju',
    Revisions: [{ Revision: 1, IssuedAt: '2025-03-10T03:00:00Z' }],
    QuotationID: 5,
  });
  vi.mocked(ValidatePOSource).mockResolvedValue({ Valid: true, Reason: '', QuotationID: 5, RevisionNumber: 1 });
});

describe('usePurchaseOrderSourceFlow', () => {
  it('creates a draft from the confirmed source and opens it with the device defaults', async () => {
    vi.mocked(CreatePurchaseOrderDraft).mockResolvedValue(order());
    const h = host();
    const flow = mount(h);
    act(() => flow.current.openForNewOrder());
    expect(flow.current.pickerOpen).toBe(true);
    await pickFirstSource();

    expect(ListPOSourceQuotations).toHaveBeenCalledWith({ Search: '', Page: 1, HideUsed: false, ExcludePOID: 0 });
    expect(ValidatePOSource).toHaveBeenCalledWith({ QuotationID: 5, RevisionNumber: 1 });
    expect(CreatePurchaseOrderDraft).toHaveBeenCalledWith({ QuotationID: 5, RevisionNumber: 1, ReceivedDate: '2025-06-01' });
    expect(h.clearUnsavedChanges).toHaveBeenCalled();
    expect(h.openInWorkspace).toHaveBeenCalledWith(expect.objectContaining({ ID: 70, PaymentTerms: 'Net 30' }));
    expect(h.showPurchaseOrderPage).toHaveBeenCalled();
    expect(toast()).toContain('Purchase order draft created from quotation 1501250001, revision 1.');
    expect(flow.current.pickerOpen).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the picker open on the last step when the service refuses the draft', async () => {
    vi.mocked(CreatePurchaseOrderDraft).mockRejectedValue('this quotation already has an active purchase order');
    const h = host();
    const flow = mount(h);
    act(() => flow.current.openForNewOrder());
    await pickFirstSource();
    expect(screen.getByRole('alert').textContent).toBe('this quotation already has an active purchase order');
    expect(flow.current.pickerOpen).toBe(true);
    expect(h.openInWorkspace).not.toHaveBeenCalled();
  });

  it('reviews a saved record against the new source and hands the review to the repair', async () => {
    const review = { Preview: {} } as unknown as backend.PurchaseOrderReviewDTO;
    vi.mocked(ReviewPurchaseOrderSource).mockResolvedValue(review);
    const h = host({ openRecord: order({ ID: 44, State: 'saved' }) });
    const flow = mount(h);
    act(() => flow.current.openForRepair());
    await screen.findByRole('dialog', { name: 'Select a new quotation for the saved purchase order' });
    expect(ListPOSourceQuotations).toHaveBeenCalledWith({ Search: '', Page: 1, HideUsed: false, ExcludePOID: 44 });
    expect(screen.queryByRole('button', { name: /Open draft/ })).toBeNull();
    await pickFirstSource();

    expect(ReviewPurchaseOrderSource).toHaveBeenCalledWith({ ID: 44, QuotationID: 5, RevisionNumber: 1 });
    expect(h.repairInWorkspace).toHaveBeenCalledWith(review);
    expect(h.showPurchaseOrderPage).toHaveBeenCalled();
    expect(flow.current.pickerOpen).toBe(false);
    expect(CreatePurchaseOrderDraft).not.toHaveBeenCalled();
  });

  it('opens no repair for a record that is not saved', () => {
    const flow = mount(host({ openRecord: order({ State: 'draft' }) }));
    act(() => flow.current.openForRepair());
    expect(flow.current.pickerOpen).toBe(false);
  });

  it('hands a linked source to the draft editor without calling the service', async () => {
    const h = host();
    const flow = mount(h);
    act(() => flow.current.openForLink());
    await pickFirstSource();
    expect(flow.current.pendingLinkTarget).toEqual({ quotationId: 5, revisionNumber: 1 });
    expect(CreatePurchaseOrderDraft).not.toHaveBeenCalled();
    expect(h.showPurchaseOrderPage).toHaveBeenCalled();
    act(() => flow.current.clearLinkTarget());
    expect(flow.current.pendingLinkTarget).toBeNull();
  });

  it('sends a link request to the tutorial while its tour runs', () => {
    const h = host({ tutorialTourRunning: true });
    const flow = mount(h);
    act(() => flow.current.openForLink());
    expect(h.openTutorialPicker).toHaveBeenCalled();
    expect(flow.current.pickerOpen).toBe(false);
  });

  it('opens a row draft from the picker, or says it could not', async () => {
    vi.mocked(GetPurchaseOrder).mockRejectedValueOnce('gone').mockResolvedValueOnce(order({ ID: 71 }));
    const h = host();
    const flow = mount(h);
    act(() => flow.current.openForNewOrder());
    const open = await screen.findByRole('button', { name: 'Open draft for Quotation 1501250002' });
    await act(async () => fireEvent.click(open));
    expect(toast()).toContain('The purchase order draft could not be opened.');
    expect(flow.current.pickerOpen).toBe(true);

    await act(async () => fireEvent.click(open));
    expect(GetPurchaseOrder).toHaveBeenLastCalledWith(71);
    expect(h.openInWorkspace).toHaveBeenCalledWith(expect.objectContaining({ ID: 71 }));
    expect(flow.current.pickerOpen).toBe(false);
  });

  it('opens a purchase order by id, or says it could not', async () => {
    vi.mocked(GetPurchaseOrder).mockRejectedValueOnce('purchase order not found').mockResolvedValueOnce(order({ ID: 9 }));
    const h = host();
    const flow = mount(h);
    await act(() => flow.current.openPurchaseOrder(9));
    expect(toast()).toContain('The purchase order could not be opened.');
    expect(h.openInWorkspace).not.toHaveBeenCalled();
    await act(() => flow.current.openPurchaseOrder(9));
    expect(h.clearUnsavedChanges).toHaveBeenCalled();
    expect(h.openInWorkspace).toHaveBeenCalledWith(expect.objectContaining({ ID: 9 }));
    expect(h.showPurchaseOrderPage).toHaveBeenCalled();
  });

  it('creates a draft from an archived revision and hands a refusal back to the caller', async () => {
    vi.mocked(CreatePurchaseOrderDraft).mockResolvedValueOnce(order()).mockRejectedValueOnce('quotation not found');
    const h = host();
    const flow = mount(h);
    await act(() => flow.current.createFromQuotation(5, 2));
    expect(CreatePurchaseOrderDraft).toHaveBeenCalledWith({ QuotationID: 5, RevisionNumber: 2, ReceivedDate: '2025-06-01' });
    expect(h.openInWorkspace).toHaveBeenCalled();
    await expect(flow.current.createFromQuotation(5, 2)).rejects.toBe('quotation not found');
  });

  describe('while the unsaved-changes guard asks', () => {
    type Flow = { current: PurchaseOrderSourceFlow };
    const openDraftInLinkMode = async (flow: Flow) => {
      act(() => flow.current.openForLink());
      const open = await screen.findByRole('button', { name: 'Open draft for Quotation 1501250002' });
      await act(async () => fireEvent.click(open));
    };
    const confirmNewSource = async (flow: Flow) => {
      act(() => flow.current.openForNewOrder());
      await pickFirstSource();
    };
    const createFromArchive = async (flow: Flow) => {
      await act(() => flow.current.createFromQuotation(5, 1));
    };

    it.each([
      ['"Open draft" in link mode', openDraftInLinkMode, 71],
      ['a confirmed new source', confirmNewSource, 70],
      ['a purchase order from an archived revision', createFromArchive, 70],
    ])('%s creates and replaces nothing until the user discards', async (_name, start, openedId) => {
      vi.mocked(CreatePurchaseOrderDraft).mockResolvedValue(order());
      vi.mocked(GetPurchaseOrder).mockResolvedValue(order({ ID: 71 }));
      let discard: (() => void) | null = null;
      const h = host({ requestPurchaseOrderPage: vi.fn((after: () => void) => void (discard = after)) });
      const flow = mount(h);
      await start(flow);

      // Keep editing leaves no orphan draft on the service and the edits in place.
      expect(CreatePurchaseOrderDraft).not.toHaveBeenCalled();
      expect(h.clearUnsavedChanges).not.toHaveBeenCalled();
      expect(h.openInWorkspace).not.toHaveBeenCalled();
      expect(flow.current.pickerOpen).toBe(false);

      await act(async () => discard!());
      expect(h.openInWorkspace).toHaveBeenCalledWith(expect.objectContaining({ ID: openedId }));
    });

    it('reports a creation that fails after the user discarded', async () => {
      vi.mocked(CreatePurchaseOrderDraft).mockRejectedValue('quotation not found');
      let discard: (() => void) | null = null;
      const flow = mount(host({ requestPurchaseOrderPage: vi.fn((after: () => void) => void (discard = after)) }));
      await createFromArchive(flow);
      await act(async () => discard!());
      expect(toast()).toContain('quotation not found');
    });
  });
});
