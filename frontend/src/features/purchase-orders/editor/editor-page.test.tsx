import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../../../bindings/models';
import {
  CorrectPurchaseOrder,
  CreatePurchaseOrderBlankDraft,
  FinalizePurchaseOrder,
  GetPurchaseOrderDocumentState,
  GetPurchaseOrderReview,
  LinkPurchaseOrderDraftSource,
  PreviewPurchaseOrderDraftLink,
  UpdatePurchaseOrderDraft,
} from '../../../bindings/quotation';
import { blankPurchaseOrder } from './editor-state';
import { PurchaseOrderEditorPage, type PurchaseOrderEditorPageProps } from './editor-page';
import type { ReconciliationTransport } from './use-reconciliation-session';
import { normalizeReconciliationSession, type ReconciliationSession } from '../reconciliation-session';
import { IDR, item, order, source, sourceLine } from '../test-fixtures';

vi.mock('../../../bindings/quotation', () => ({
  CorrectPurchaseOrder: vi.fn(),
  CreatePurchaseOrderBlankDraft: vi.fn(),
  FinalizePurchaseOrder: vi.fn(),
  GetPurchaseOrderReview: vi.fn(),
  LinkPurchaseOrderDraftSource: vi.fn(),
  PreviewPurchaseOrderDraftLink: vi.fn(),
  UpdatePurchaseOrderDraft: vi.fn(),
  GetPurchaseOrderDocumentState: vi.fn(),
  AttachPurchaseOrderDocument: vi.fn(),
  GetActivePurchaseOrderDocumentContent: vi.fn(),
  RemovePurchaseOrderDocument: vi.fn(),
  LoadPOReconciliation: vi.fn(),
  SavePOReconciliation: vi.fn(),
}));

const transport: ReconciliationTransport = {
  load: () => Promise.reject('no reconciliation recorded'),
  save: async (_id, session) => session,
};

const units = [{ value: 'Pc', label: 'Pc' }];
const incoterms = [{ value: 'EXW', label: 'EXW' }];
const written = (result: Partial<backend.PurchaseOrderWriteResult>) => new backend.PurchaseOrderWriteResult({ SavedRecord: false, ...result });
const conflict = (state: string, version: number) =>
  new backend.PurchaseOrderConflictDTO({ CurrentState: state, CurrentVersion: version, UpdatedBy: 4, UpdatedByName: 'Rina', UpdatedAt: '' });
const linkedOrder = (fields: Partial<backend.PurchaseOrderDTO> = {}) => order({ Items: [item({ QuotationItemNo: 1 })], ...fields });

function renderPage(props: Partial<PurchaseOrderEditorPageProps> & Pick<PurchaseOrderEditorPageProps, 'order'>) {
  const all: PurchaseOrderEditorPageProps = {
    currency: IDR,
    currencyOptions: [IDR],
    uomOptions: units,
    incotermOptions: incoterms,
    reconciliationTransport: transport,
    onSaved: vi.fn(),
    onTutorialAction: vi.fn(),
    ...props,
  };
  render(<PurchaseOrderEditorPage {...all} />);
  return all;
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  vi.clearAllMocks();
  vi.mocked(GetPurchaseOrderDocumentState).mockResolvedValue(new backend.PurchaseOrderDocumentStateDTO({ Document: null, Versions: [] }));
  vi.mocked(GetPurchaseOrderReview).mockResolvedValue(
    new backend.PurchaseOrderReviewDTO({ Order: linkedOrder(), Source: source([sourceLine({ QuotationItemNo: 1 })]), DocumentState: 'none' }),
  );
});

describe('PurchaseOrderEditorPage: saving', () => {
  it('creates one draft and sends one update when Save is pressed twice on a new draft', async () => {
    const fresh = blankPurchaseOrder({ currency: 'IDR', taxZone: 'NonFTZ', taxType: 'Goods', serviceCategory: '', receivedDate: '2026-03-01' });
    let release: (value: backend.PurchaseOrderDTO) => void = () => {};
    vi.mocked(CreatePurchaseOrderBlankDraft).mockReturnValue(new Promise((resolve) => (release = resolve)));
    vi.mocked(UpdatePurchaseOrderDraft).mockResolvedValue(written({ Order: order({ ID: 77, Version: 2, SourceState: 'never', QuotationID: 0 }) }));
    const props = renderPage({ order: fresh });
    fireEvent.click(button('Save draft'));
    // The footer button is locked while saving; the shell's Save reaches the same road.
    await act(async () => {
      fireEvent.click(button('Saving…'));
    });
    await act(async () => release(order({ ID: 77, Version: 1, SourceState: 'never', QuotationID: 0 })));
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledTimes(1));
    expect(CreatePurchaseOrderBlankDraft).toHaveBeenCalledTimes(1);
    expect(UpdatePurchaseOrderDraft).toHaveBeenCalledTimes(1);
    expect(vi.mocked(UpdatePurchaseOrderDraft).mock.calls[0][0]).toMatchObject({ ID: 77, ExpectedVersion: 1, Overwrite: false });
  });

  it('shows a failed save as the service worded it and keeps the typed values', async () => {
    vi.mocked(UpdatePurchaseOrderDraft).mockRejectedValue('this customer already has a purchase order with that number');
    renderPage({ order: linkedOrder() });
    fireEvent.change(screen.getByLabelText('Customer PO number'), { target: { value: 'PO-9' } });
    await act(async () => fireEvent.click(button('Save draft')));
    expect(screen.getAllByText('this customer already has a purchase order with that number').length).toBeGreaterThan(0);
    expect((screen.getByLabelText('Customer PO number') as HTMLInputElement).value).toBe('PO-9');
  });

  it('answers a draft conflict with Overwrite at the current version', async () => {
    vi.mocked(UpdatePurchaseOrderDraft)
      .mockResolvedValueOnce(written({ Conflict: conflict('draft', 8) }))
      .mockResolvedValueOnce(written({ Order: linkedOrder({ Version: 9 }) }));
    const props = renderPage({ order: linkedOrder() });
    await act(async () => fireEvent.click(button('Save draft')));
    expect(screen.getByRole('alertdialog', { name: 'This purchase order changed' })).toBeTruthy();
    expect(screen.getByText('Current version: 8')).toBeTruthy();
    await act(async () => fireEvent.click(button('Overwrite')));
    expect(vi.mocked(UpdatePurchaseOrderDraft).mock.calls[1][0]).toMatchObject({ ExpectedVersion: 8, Overwrite: true });
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledWith(expect.objectContaining({ Version: 9 }), false));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('turns a saved-record conflict into a correction that keeps the typed values and needs a reason', async () => {
    vi.mocked(UpdatePurchaseOrderDraft).mockResolvedValue(written({ Conflict: conflict('saved', 11) }));
    vi.mocked(CorrectPurchaseOrder).mockResolvedValue(written({ Order: linkedOrder({ Version: 12, State: 'saved' }) }));
    const onCorrectionStart = vi.fn();
    const props = renderPage({ order: linkedOrder(), onCorrectionStart });
    fireEvent.change(screen.getByLabelText('Customer PO number'), { target: { value: 'PO-77' } });
    await act(async () => fireEvent.click(button('Save draft')));
    fireEvent.click(button('Correct saved record'));
    expect(onCorrectionStart).toHaveBeenCalled();
    expect((screen.getByLabelText('Customer PO number') as HTMLInputElement).value).toBe('PO-77');
    expect(screen.getByText('Editing version 11. The previous values are kept in the correction history.')).toBeTruthy();

    await act(async () => fireEvent.click(button('Save correction')));
    expect(screen.getAllByText('A correction needs a reason.').length).toBeGreaterThan(0);
    expect(CorrectPurchaseOrder).not.toHaveBeenCalled();

    fireEvent.change(screen.getByLabelText('Correction reason'), { target: { value: '  Customer sent a revised PO  ' } });
    await act(async () => fireEvent.click(button('Save correction')));
    const sent = vi.mocked(CorrectPurchaseOrder).mock.calls[0][0];
    expect(sent).toMatchObject({ ID: 42, ExpectedVersion: 11, Reason: 'Customer sent a revised PO', PONumber: 'PO-77' });
    expect('Currency' in sent).toBe(false);
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledWith(expect.objectContaining({ Version: 12 }), true));
  });

  it('in practice mode calls no bound write', async () => {
    const props = renderPage({ order: linkedOrder(), tutorial: true });
    await act(async () => fireEvent.click(button('Save draft')));
    await act(async () => fireEvent.click(button('Final Save')));
    expect(props.onTutorialAction).toHaveBeenCalledTimes(2);
    expect(UpdatePurchaseOrderDraft).not.toHaveBeenCalled();
    expect(FinalizePurchaseOrder).not.toHaveBeenCalled();
  });
});

describe('PurchaseOrderEditorPage: Final Save', () => {
  it('with a blank customer PO number never calls the service and moves focus to the number', async () => {
    renderPage({ order: linkedOrder({ PONumber: '' }) });
    await act(async () => fireEvent.click(button('Final Save')));
    expect(UpdatePurchaseOrderDraft).not.toHaveBeenCalled();
    expect(screen.getAllByText('A customer PO number is required before the PO can be saved.').length).toBeGreaterThan(0);
    expect(document.activeElement).toBe(screen.getByLabelText('Customer PO number'));
    expect(screen.getByText('Final Save is blocked. 1 blocker: A customer PO number is required before the PO can be saved.')).toBeTruthy();
  });

  it('saves the draft, shows the final-save step, and finalizes after the absence is confirmed, busy for at least 300 ms', async () => {
    vi.mocked(UpdatePurchaseOrderDraft).mockResolvedValue(written({ Order: linkedOrder({ Version: 6 }) }));
    vi.mocked(FinalizePurchaseOrder).mockResolvedValue(written({ Order: linkedOrder({ Version: 7, State: 'saved' }) }));
    const props = renderPage({ order: linkedOrder() });
    await act(async () => fireEvent.click(button('Final Save')));
    await screen.findByRole('heading', { name: 'Final save' });
    expect(button('Final save').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Confirm saving without the customer PDF'));
    // The service answers at once; the clock alone decides when the save is shown as done.
    vi.useFakeTimers();
    await act(async () => fireEvent.click(button('Final save')));
    expect(vi.mocked(FinalizePurchaseOrder).mock.calls[0][0]).toMatchObject({ ID: 42, ExpectedVersion: 6, DocumentConfirmed: true, Overwrite: false });
    await act(async () => void (await vi.advanceTimersByTimeAsync(299)));
    expect(props.onSaved).not.toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(props.onSaved).toHaveBeenCalledWith(expect.objectContaining({ State: 'saved' }), false);
  });

  it('shows a finalize conflict in the dialog and overwrites by finalizing again', async () => {
    vi.mocked(UpdatePurchaseOrderDraft).mockResolvedValue(written({ Order: linkedOrder({ Version: 6 }) }));
    vi.mocked(FinalizePurchaseOrder)
      .mockResolvedValueOnce(written({ Conflict: conflict('draft', 9) }))
      .mockResolvedValueOnce(written({ Order: linkedOrder({ Version: 10, State: 'saved' }) }));
    const props = renderPage({ order: linkedOrder() });
    await act(async () => fireEvent.click(button('Final Save')));
    await screen.findByRole('heading', { name: 'Final save' });
    fireEvent.click(screen.getByLabelText('Confirm saving without the customer PDF'));
    await act(async () => fireEvent.click(button('Final save')));
    await act(async () => fireEvent.click(button('Overwrite')));
    await waitFor(() => expect(FinalizePurchaseOrder).toHaveBeenCalledTimes(2));
    expect(vi.mocked(FinalizePurchaseOrder).mock.calls[1][0]).toMatchObject({ ExpectedVersion: 9, Overwrite: true });
    // The save finishes after its short busy hold; it must not outlive the test.
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledWith(expect.objectContaining({ Version: 10 }), false));
  });
});

describe('PurchaseOrderEditorPage: linking a quotation', () => {
  // A draft started from the device defaults (FTZ, Goods), linked to a Non-FTZ revision.
  const ftzDraft = order({ ID: 51, Version: 3, SourceState: 'never', QuotationID: 0, SourceRevision: 0, TaxZone: 'FTZ', PpnBps: 0, Items: [item({ QuotationItemNo: 1 })] });
  const basis = (zone: string, bps: number) => new backend.PurchaseOrderDraftTaxBasisDTO({ TaxZone: zone, TaxType: 'Goods', ServiceCategory: '', TaxCategory: '', PpnBps: bps });
  const target = { quotationId: 9, revisionNumber: 2 };

  function startLink() {
    vi.mocked(UpdatePurchaseOrderDraft).mockResolvedValue(written({ Order: order({ ...ftzDraft, Version: 4 }) }));
    vi.mocked(PreviewPurchaseOrderDraftLink).mockResolvedValue(
      new backend.PurchaseOrderDraftLinkReviewDTO({
        Order: ftzDraft,
        Source: source([sourceLine({ QuotationItemNo: 1 })]),
        DocumentState: 'none',
        DraftTax: basis('FTZ', 0),
        SourceTax: basis('NonFTZ', 1100),
        TaxChoiceRequired: true,
      }),
    );
    vi.mocked(LinkPurchaseOrderDraftSource).mockResolvedValue(written({ Order: linkedOrder({ ID: 51, Version: 5, QuotationID: 9, SourceRevision: 2 }) }));
    return renderPage({ order: ftzDraft, pendingLinkTarget: target, onLinked: vi.fn() });
  }

  it.each([
    ["Use the quotation revision's tax basis", 'source'],
    ["Keep this purchase order's tax basis", 'keep'],
  ])('asks for the tax basis when the bases differ and links with the answer: %s', async (answer, choice) => {
    const props = startLink();
    const dialog = await screen.findByRole('alertdialog', { name: 'Tax basis' });
    expect(dialog.textContent).toContain("Choose whether to keep this purchase order's tax basis or use the quotation revision's.");
    expect(dialog.textContent).toContain('Non-FTZ · Goods · PPN (11%)');
    expect(LinkPurchaseOrderDraftSource).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: answer })));
    await waitFor(() => expect(props.onLinked).toHaveBeenCalledWith(expect.objectContaining({ Version: 5 })));
    expect(LinkPurchaseOrderDraftSource).toHaveBeenCalledTimes(1);
    expect(vi.mocked(LinkPurchaseOrderDraftSource).mock.calls[0][0]).toMatchObject({ ID: 51, ExpectedVersion: 4, TargetQuotationID: 9, TaxChoice: choice });
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('links nothing when the question is cancelled; the draft stays saved', async () => {
    const props = startLink();
    const dialog = await screen.findByRole('alertdialog', { name: 'Tax basis' });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel linking' })));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(UpdatePurchaseOrderDraft).toHaveBeenCalledTimes(1);
    expect(LinkPurchaseOrderDraftSource).not.toHaveBeenCalled();
    expect(props.onLinked).not.toHaveBeenCalled();
  });
});

describe('PurchaseOrderEditorPage: an extra line acknowledged before', () => {
  // Line 2 is the customer's own. Its item was acknowledged, reopened, then changed more often than a
  // read carries events: none of the events at hand is the acknowledgement.
  const withExtraLine = linkedOrder({ Items: [item({ ID: 1, QuotationItemNo: 1 }), item({ ID: 2, LineNumber: 2, Description: 'Site survey' })] });
  const newest = Array.from({ length: 20 }, (_, n) => ({
    Kind: 'extra_line',
    SourceLineRef: null,
    POValue: n % 2 === 0 ? '8' : null,
    SourceValue: null,
    Status: 'unresolved',
    Resolution: null,
    ActorID: 3,
    At: `2026-03-02T10:${String(n).padStart(2, '0')}:00Z`,
  }));
  const session = (everAcknowledged: boolean | undefined) =>
    normalizeReconciliationSession({
      ID: 5,
      PurchaseOrderID: 42,
      SourceQuotationID: 7,
      SourceRevision: 1,
      POVersion: 5,
      Active: true,
      LineIdentities: [
        { Key: 'id:1', ID: 1, Removed: false },
        { Key: 'id:2', ID: 2, Removed: false },
      ],
      Items: [
        {
          Key: 'line:id:2:match',
          Field: 'line:match',
          Kind: 'extra_line',
          LineKey: 'id:2',
          SourceLineRef: null,
          Label: 'Extra line · Line 2',
          POValue: null,
          SourceValue: null,
          Status: 'unresolved',
          Resolution: null,
          ActorID: 3,
          UpdatedAt: '2026-03-02T10:19:00Z',
          History: newest,
          HistoryCount: 24,
          ...(everAcknowledged !== undefined && { EverAcknowledged: everAcknowledged }),
        } as backend.POReconciliationItem,
      ],
    });

  it.each([
    ['the service counts an acknowledgement older than the events: the reopened line keeps blocking', true, 'Resolve 1 blocker to enable Final Save: Extra line · Line 2', null],
    ['the service never saw one: the line is acknowledged without asking', false, null, 'acknowledged_extra'],
    ['an older service that does not say: the events at hand decide, as before', undefined, null, 'acknowledged_extra'],
  ])('%s', async (_name, everAcknowledged, wantGate, wantSent) => {
    const load = vi.fn(async () => session(everAcknowledged));
    const save = vi.fn(async (_id: string, sent: ReconciliationSession) => sent);
    vi.mocked(UpdatePurchaseOrderDraft).mockResolvedValue(written({ Order: { ...withExtraLine, Version: 6 } as backend.PurchaseOrderDTO }));
    const props = renderPage({ order: withExtraLine, reconciliationTransport: { load, save } });
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(button('Final Save').getAttribute('title')).toBe(wantGate));

    await act(async () => fireEvent.click(button('Save draft')));
    await waitFor(() => expect(props.onSaved).toHaveBeenCalledTimes(1));
    const sent = save.mock.calls[0]?.[1].Items.find((i) => i.Key === 'line:id:2:match');
    expect(sent?.Resolution ?? null).toBe(wantSent);
  });
});
