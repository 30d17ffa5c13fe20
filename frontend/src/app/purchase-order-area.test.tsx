import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ToastProvider } from '../components';
import { backend } from '../bindings/models';
import { item, order, source, sourceLine } from '../testing/purchase-orders';
import { repairDescription } from './guard';
import { App } from './app';
import { enabledButton } from '../testing/enabled-button';
import { installHost } from '../testing/fake-host';

const ana = { ID: 7, Email: 'ana@kivo.example', DisplayName: 'Ana Putri', Role: 'staff' };

const listRow = {
  ID: 31,
  UUID: 'u31',
  State: 'saved',
  PONumber: 'PO-31',
  QuoteNumber: '1507260001',
  CustomerName: 'PT Maju',
  ReceivedDate: '2026-03-02',
  Currency: 'IDR',
  CustomerID: 2,
  SourceRevision: 1,
  SourceMissing: false,
  SourceState: 'live',
};

function start(quotation: Record<string, (...args: any[]) => Promise<any>> = {}, user = ana) {
  const host = installHost({
    AuthAPI: {
      RestoreSession: () => Promise.resolve(user),
      CheckSession: () => Promise.resolve({ State: 'active' }),
      GetCompany: () => Promise.resolve({ LegalName: 'PT Kivo Uji', Currency: 'IDR' }),
      MyDeletionRequests: () => Promise.resolve([]),
      MyEmailChangeRequests: () => Promise.resolve([]),
    },
    AdminAPI: {
      GetCurrencyCatalogue: () => Promise.resolve([]),
      GetCompanyUnits: () => Promise.resolve([{ Value: 'Pc', Label: 'Pieces' }]),
    },
    UpdateAPI: { CheckForUpdates: () => Promise.resolve({ UpdateAvailable: false }), GetChangelog: () => Promise.resolve('') },
    RecoveryAPI: { LoadRecovery: () => Promise.resolve(''), ClearRecovery: () => Promise.resolve() },
    Quotation: {
      ListDrafts: () => Promise.resolve([]),
      ListCustomers: () => Promise.resolve([]),
      ListPurchaseOrders: () =>
        Promise.resolve({ PurchaseOrders: [listRow], Customers: [], Page: 1, PageSize: 15, Total: 1, TotalPages: 1 }),
      GetPurchaseOrder: (id: number) => Promise.resolve(order({ ID: id, State: 'saved', PONumber: 'PO-31', ConfirmationNumber: '2302260007' })),
      GetPurchaseOrderHistory: () => Promise.resolve([]),
      ListPOReconciliationSessions: () => Promise.resolve({ Sessions: [] }),
      GetPurchaseOrderDocumentState: () => Promise.resolve({ Active: null, Versions: [] }),
      ...quotation,
    },
  });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  return host;
}

const tab = (name: string) => within(screen.getByRole('navigation', { name: 'Primary' })).getByRole('button', { name });
const currentTab = () =>
  within(screen.getByRole('navigation', { name: 'Primary' }))
    .getAllByRole('button')
    .find((b) => b.getAttribute('aria-current') === 'page')?.textContent;

const tourDone = () =>
  localStorage.setItem('kivo-features-tutorial:7', JSON.stringify({ version: 1, completed: { quotation: true, 'purchase-order': true } }));

describe('purchase-order workspace in the page root', () => {
  // These cases are about the real workspace; the tour would take over the editor tab.
  beforeEach(tourDone);
  afterEach(() => localStorage.clear());

  it('opens on a blank draft with the editor actions in the shell; the lists use the device page size', async () => {
    localStorage.setItem('kivo-po-settings:7', JSON.stringify({ version: 1, settings: { listPageSize: 40 } }));
    const host = start();
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    expect(currentTab()).toBe('Editor');
    expect(await screen.findByRole('button', { name: 'Save draft' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Final Save' })).toBeTruthy();

    fireEvent.click(tab('Drafts'));
    expect(await screen.findByRole('button', { name: 'Open purchase order PO-31' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Save draft' })).toBeNull();
    const query = host.calls.Quotation.ListPurchaseOrders.mock.calls[0][0];
    expect(query.State).toBe('draft');
    expect(query.PageSize).toBe(40);
  });

  it('unsaved changes in the editor are guarded when another tab is chosen', async () => {
    start();
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    const poNumber = await screen.findByRole('textbox', { name: 'Customer PO number' });
    fireEvent.change(poNumber, { target: { value: 'PO-77' } });
    await screen.findByText(/^Unsaved changes/);

    fireEvent.click(tab('Archive'));
    const dialog = await screen.findByRole('alertdialog', { name: 'Discard unsaved changes?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep editing' }));
    expect(currentTab()).toBe('Editor');
    expect((screen.getByRole('textbox', { name: 'Customer PO number' }) as HTMLInputElement).value).toBe('PO-77');

    fireEvent.click(tab('Archive'));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard changes' }));
    expect(currentTab()).toBe('Archive');
    expect(await screen.findByRole('button', { name: 'Open purchase order PO-31' })).toBeTruthy();
  });

  it('a row opens its saved record on the editor tab; the record’s Back returns to the archive', async () => {
    const host = start();
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    fireEvent.click(tab('Archive'));
    fireEvent.click(await screen.findByRole('button', { name: 'Open purchase order PO-31' }));
    await waitFor(() => expect(currentTab()).toBe('Editor'));
    expect(host.calls.Quotation.GetPurchaseOrder).toHaveBeenCalledWith(31);
    expect(await screen.findByText('2302260007')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Save draft' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Back to archive' }));
    await waitFor(() => expect(currentTab()).toBe('Archive'));
  });

  it('a visit to settings keeps the open order; leaving for Home closes it', async () => {
    start();
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    fireEvent.click(tab('Archive'));
    fireEvent.click(await screen.findByRole('button', { name: 'Open purchase order PO-31' }));
    expect(await screen.findByText('2302260007')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Account menu for Ana Putri' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Purchase Order settings' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Back' }));
    await waitFor(() => expect(currentTab()).toBe('Editor'));
    expect(screen.getByText('2302260007')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Back to Home' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    expect(await screen.findByRole('button', { name: 'Save draft' })).toBeTruthy();
    expect(screen.queryByText('2302260007')).toBeNull();
  });
});

describe('purchase-order tour over the workspace', () => {
  afterEach(() => localStorage.clear());

  // Any method whose name says it writes; mocks appear on first use, so none may appear at all.
  const writesCalled = (host: ReturnType<typeof start>) =>
    Object.keys(host.calls.Quotation).filter((name) => /^(Create|Update|Finalize|Link|Correct|Save|Attach|Assign|Repair|Delete)/.test(name));
  const notice = 'Features Tutorial practice — nothing is saved to your workspace.';
  // A step takes its trigger once its card has come in.
  const step = (id: string) =>
    waitFor(() => {
      const overlay = document.querySelector('[data-features-tutorial-step]');
      expect([overlay?.getAttribute('data-features-tutorial-step'), overlay?.getAttribute('data-features-tutorial-phase')]).toEqual([id, 'idle']);
    });

  it('runs the practice order through linking; saves and Final Save only show the practice notice', async () => {
    const host = start();
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    await step('po-tabs');

    // Before linking the tour edits a practice copy of the blank draft.
    fireEvent.change(await screen.findByRole('textbox', { name: 'Customer PO number' }), { target: { value: 'PO-REAL?' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save draft' }));
    expect((await screen.findAllByText(notice)).length).toBeGreaterThan(0);

    fireEvent.click(screen.getByRole('button', { name: 'Next step', hidden: true }));
    await step('po-link');
    fireEvent.click(screen.getByRole('button', { name: 'Link a Quotation' }));
    const picker = await screen.findByRole('dialog', { name: 'Select the practice quotation for the Features Tutorial' });
    await step('po-selector-quotation');
    fireEvent.click(await within(picker).findByText('TUT-2026-001'));
    await step('po-selector-continue');
    fireEvent.click(document.querySelector('[data-tutorial="tutorial-selector-continue"]')!);
    await step('po-selector-confirm');
    await waitFor(() => expect(document.querySelector('[data-tutorial="tutorial-selector-confirm"]')).not.toBeNull());
    fireEvent.click(document.querySelector('[data-tutorial="tutorial-selector-confirm"]')!);
    await step('po-payment-terms');

    // The practice order replaced the blank one, and its writes stay in the page.
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Customer PO number' }) as HTMLInputElement).value).toBe('MOCK-TUTORIAL-PO'));
    fireEvent.click(screen.getByRole('button', { name: 'Save draft' }));
    fireEvent.click(screen.getByRole('button', { name: 'Final Save' }));
    await act(async () => {});

    expect(writesCalled(host)).toEqual([]);
    expect(host.calls.Quotation.ListPOSourceQuotations).toBeUndefined();
  });
});

describe('source repair in the page root', () => {
  beforeEach(tourDone);
  afterEach(() => localStorage.clear());

  // A saved order whose line 1 is priced 900 where the new revision says 1000: one choice to make.
  const saved = order({ ID: 31, State: 'saved', PONumber: 'PO-31', ConfirmationNumber: '2302260007', Version: 8,
    Items: [item({ QuotationItemNo: 1, UnitPriceMinor: 900, ID: 11 })] });
  const review = new backend.PurchaseOrderReviewDTO({
    Order: saved,
    Source: source([sourceLine({ QuotationItemNo: 1 })], { CustomerName: 'PT Maju' }),
    DocumentState: 'attached',
  });

  it('leaving with a choice made asks first and says the repair choices are what would be lost', async () => {
    start({
      GetPurchaseOrder: () => Promise.resolve(saved),
      ListPOSourceQuotations: () => Promise.resolve({ Quotations: [{ QuoteNumber: '1501250001', Subject: 'Pumps', CustomerName: 'PT Maju', ID: 5,
        LatestRevision: 1, IssuedRevisionCount: 1, ActivePO: null }], Page: 1, PageSize: 15, Total: 1, TotalPages: 1 }),
      ListPOSourceRevisions: () => Promise.resolve({ QuoteNumber: '1501250001', Subject: 'Pumps', CustomerName: 'PT Maju',
        Revisions: [{ Revision: 1, IssuedAt: '2025-03-10T03:00:00Z' }], QuotationID: 5 }),
      ValidatePOSource: () => Promise.resolve({ Valid: true, Reason: '', QuotationID: 5, RevisionNumber: 1 }),
      ReviewPurchaseOrderSource: () => Promise.resolve(review),
    }, { ...ana, Role: 'admin' });
    fireEvent.click(await screen.findByRole('button', { name: 'Open Purchase Orders' }));
    fireEvent.click(tab('Archive'));
    fireEvent.click(await screen.findByRole('button', { name: 'Open purchase order PO-31' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Repair source link' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Quotation 1501250001, PT Maju' }));
    fireEvent.click(await enabledButton('Continue to confirmation'));
    fireEvent.click(await screen.findByRole('button', { name: 'Confirm source' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Use PO entry for Line 1 unit price' }));

    fireEvent.click(screen.getByRole('button', { name: 'Back without repairing' }));
    const dialog = await screen.findByRole('alertdialog', { name: 'Discard unsaved changes?' });
    expect(dialog.textContent).toContain(repairDescription);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep editing' }));
    expect(screen.getByRole('button', { name: 'Use PO entry for Line 1 unit price' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Back without repairing' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard changes' }));
    expect(await screen.findByRole('button', { name: 'Repair source link' })).toBeTruthy();
    // Nothing is left to guard: the archive is a click away without a question.
    fireEvent.click(tab('Archive'));
    await waitFor(() => expect(currentTab()).toBe('Archive'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});
