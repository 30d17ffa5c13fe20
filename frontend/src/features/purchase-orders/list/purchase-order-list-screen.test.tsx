import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { backend } from '../../../bindings/models';
import { ConfirmDeletion, CreateDeletionChallenge, ListPurchaseOrders, PreviewDeletion } from '../../../bindings/quotation';
import type { DeletionDialogProps } from '../../deletion';
import { PurchaseOrderListScreen } from './purchase-order-list-screen';

vi.mock('../../../bindings/quotation', () => ({
  ListPurchaseOrders: vi.fn(),
  PreviewDeletion: vi.fn(),
  CreateDeletionChallenge: vi.fn(),
  ConfirmDeletion: vi.fn(),
}));

type Page = backend.PurchaseOrderListPageDTO;

const row = (id: number, patch: Partial<backend.PurchaseOrderListRowDTO> = {}) =>
  ({
    ID: id,
    State: 'saved',
    PONumber: `PO-${id}`,
    QuoteNumber: `15052600${id}`,
    CustomerName: 'PT Maju',
    ReceivedDate: '2026-03-07',
    Currency: 'IDR',
    SourceRevision: 1,
    SourceMissing: false,
    SourceState: 'live',
    ...patch,
  }) as backend.PurchaseOrderListRowDTO;

const page = (rows: backend.PurchaseOrderListRowDTO[], patch: Partial<Page> = {}): Page =>
  ({
    PurchaseOrders: rows,
    Customers: [
      { ID: 5, Name: 'PT Maju' },
      { ID: 8, Name: 'CV Sentosa' },
    ],
    Page: 1,
    PageSize: 15,
    Total: rows.length,
    TotalPages: 1,
    ...patch,
  }) as Page;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const queries = () => vi.mocked(ListPurchaseOrders).mock.calls.map(([q]) => q);
const lastQuery = () => queries().at(-1)!;
const noop = () => {};

function setNarrow(narrow: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: narrow,
    media: query,
    addEventListener: noop,
    removeEventListener: noop,
  })) as never;
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(ListPurchaseOrders).mockResolvedValue(page([row(1)]));
});

afterEach(() => {
  vi.useRealTimers();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe('PurchaseOrderListScreen: loading', () => {
  it('shows placeholders, then the archive rows, asking for saved orders with the device page size', async () => {
    const answer = deferred<Page>();
    vi.mocked(ListPurchaseOrders).mockReturnValue(answer.promise);
    render(<PurchaseOrderListScreen mode="archive" pageSize={20} onOpen={noop} onAdd={noop} />);
    expect(screen.getByRole('heading', { name: 'Purchase order archive' })).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Loading purchase orders' })).toBeTruthy();
    expect(lastQuery()).toEqual({ Search: '', State: 'saved', CustomerIDs: [], ReceivedFrom: '', ReceivedTo: '', SourceMissing: 'any', Page: 1, PageSize: 20 });

    await act(async () =>
      answer.resolve(page([row(1), row(2, { PONumber: '', State: 'draft', SourceMissing: true, SourceState: 'former' })], { PageSize: 20 })),
    );
    const table = screen.getByRole('table', { name: 'Purchase orders' });
    const [first, second] = within(table).getAllByRole('row').slice(1);
    expect(within(first).getAllByRole('cell').map((c) => c.textContent)).toEqual([
      'PO-1IDR',
      '150526001Revision 1',
      'PT Maju',
      '7 Mar 2026',
      'Saved',
      'Open',
    ]);
    expect(within(second).getByText('Not entered')).toBeTruthy();
    expect(within(second).getByText('Former quotation · revision 1')).toBeTruthy();
    expect(within(second).getByText('Source missing')).toBeTruthy();
    expect(within(second).getByRole('button', { name: 'Open purchase order #2' }).title).toBe('Open this draft');
    expect(screen.getByText('2 purchase orders · page 1 of 1')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /More actions/ })).toBeNull();
    expect(screen.queryByRole('combobox', { name: 'State' })).toBeNull();
  });

  it('pages forward and back, disabling the buttons at the ends and while loading', async () => {
    vi.mocked(ListPurchaseOrders).mockImplementation(async (q) => page([row(q.Page)], { Page: q.Page, Total: 31, TotalPages: 3 }));
    render(<PurchaseOrderListScreen mode="drafts" onOpen={noop} onAdd={noop} />);
    await screen.findByText('31 purchase orders · page 1 of 3');
    const previous = () => screen.getByRole('button', { name: 'Previous page' }) as HTMLButtonElement;
    const next = () => screen.getByRole('button', { name: 'Next page' }) as HTMLButtonElement;
    expect(previous().disabled).toBe(true);

    // The pager names the new page as soon as it is asked for; its buttons wait for the answer.
    const whenEnabled = (button: () => HTMLButtonElement) => waitFor(() => expect(button().disabled).toBe(false)).then(button);

    fireEvent.click(next());
    expect(next().disabled).toBe(true);
    await screen.findByText('31 purchase orders · page 2 of 3');
    fireEvent.click(await whenEnabled(next));
    await screen.findByText('31 purchase orders · page 3 of 3');
    expect(next().disabled).toBe(true);
    fireEvent.click(await whenEnabled(previous));
    await screen.findByText('31 purchase orders · page 2 of 3');
    expect(queries().map((q) => [q.Page, q.State, q.PageSize])).toEqual([
      [1, 'draft', 15],
      [2, 'draft', 15],
      [3, 'draft', 15],
      [2, 'draft', 15],
    ]);
  });

  it('shows a service failure in plain words with Try again, which asks once more', async () => {
    vi.mocked(ListPurchaseOrders).mockRejectedValueOnce('reach the quotation server: refused');
    render(<PurchaseOrderListScreen onOpen={noop} onAdd={noop} />);
    expect((await screen.findByRole('alert')).textContent).toBe('The purchase orders could not be loaded. The quotation service could not be reached.');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByRole('table', { name: 'Purchase orders' });
    expect(queries()).toHaveLength(2);
    expect(lastQuery().State).toBe('');
  });

  it('keeps only the answer to the newest query', async () => {
    const slow = deferred<Page>();
    vi.mocked(ListPurchaseOrders).mockReturnValueOnce(slow.promise).mockResolvedValueOnce(page([row(2)]));
    render(<PurchaseOrderListScreen mode="archive" onOpen={noop} onAdd={noop} />);
    fireEvent.change(screen.getByLabelText('Received to'), { target: { value: '2026-03-31' } });
    await screen.findByRole('button', { name: 'Open purchase order PO-2' });
    await act(async () => slow.resolve(page([row(1)])));
    expect(screen.queryByRole('button', { name: 'Open purchase order PO-1' })).toBeNull();
  });

  it.each([
    ['drafts', 'No draft purchase orders', 'Start one from an issued quotation revision.'],
    ['archive', 'No saved purchase orders yet', 'Saved records appear here after a draft is finalized.'],
    [undefined, 'No purchase orders yet', 'Start one from an issued quotation revision.'],
  ] as const)('an empty %s list says %j and offers to add one', async (mode, title, hint) => {
    vi.mocked(ListPurchaseOrders).mockResolvedValue(page([], { Customers: [] }));
    const onAdd = vi.fn();
    render(<PurchaseOrderListScreen mode={mode} onOpen={noop} onAdd={onAdd} />);
    expect((await screen.findByRole('heading', { name: title })).nextElementSibling?.textContent).toBe(hint);
    expect(screen.getByText('No customer has a purchase order yet.')).toBeTruthy();
    expect(screen.getByText('No filters')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Reset filters' }) as HTMLButtonElement).disabled).toBe(true);
    const adds = screen.getAllByRole('button', { name: 'Add Purchase Order from a Quotation' });
    fireEvent.click(adds[1]);
    expect(onAdd).toHaveBeenCalledTimes(1);
  });
});

describe('PurchaseOrderListScreen: search and filters', () => {
  it('sends one query 250 ms after the last keystroke, and at once when the search is cleared', async () => {
    vi.useFakeTimers();
    render(<PurchaseOrderListScreen mode="archive" onOpen={noop} onAdd={noop} />);
    await act(async () => {});
    expect(queries()).toHaveLength(1);
    const search = screen.getByRole('searchbox', { name: 'Search purchase orders' });
    for (const text of ['a', 'ac', 'acm', 'acme', 'acme ']) {
      fireEvent.change(search, { target: { value: text } });
      await act(async () => vi.advanceTimersByTime(100));
    }
    expect(queries()).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(150));
    expect(queries()).toHaveLength(2);
    expect(lastQuery().Search).toBe('acme');

    fireEvent.change(search, { target: { value: '' } });
    await act(async () => {});
    expect(queries()).toHaveLength(3);
    expect(lastQuery().Search).toBe('');
  });

  it('refuses a received range that runs backwards without asking the service', async () => {
    render(<PurchaseOrderListScreen mode="archive" onOpen={noop} onAdd={noop} />);
    await screen.findByRole('table');
    fireEvent.change(screen.getByLabelText('Received from'), { target: { value: '2026-03-09' } });
    fireEvent.change(screen.getByLabelText('Received to'), { target: { value: '2026-03-08' } });
    expect((await screen.findByRole('alert')).textContent).toBe('Received from must be on or before received to.');
    expect(queries().map((q) => [q.ReceivedFrom, q.ReceivedTo])).toEqual([
      ['', ''],
      ['2026-03-09', ''],
    ]);
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  it("queries customers and the source at once, counts them, and Reset keeps the tab's state", async () => {
    render(<PurchaseOrderListScreen mode="archive" onOpen={noop} onAdd={noop} />);
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Customer CV Sentosa' }));
    await waitFor(() => expect(lastQuery().CustomerIDs).toEqual([8]));
    fireEvent.click(screen.getByRole('combobox', { name: 'Source' }));
    fireEvent.click(screen.getByRole('option', { name: 'Source missing only' }));
    await waitFor(() => expect(lastQuery().SourceMissing).toBe('only'));
    expect(screen.getByText('2 filters active')).toBeTruthy();

    vi.mocked(ListPurchaseOrders).mockResolvedValue(page([]));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Customer PT Maju' }));
    await screen.findByRole('heading', { name: 'No purchase order matches these filters' });
    expect(screen.getByText('Clear the filters to see the whole archive.')).toBeTruthy();
    // The panel's button comes first; the empty list offers its own.
    fireEvent.click(screen.getAllByRole('button', { name: 'Reset filters' })[1]);
    await waitFor(() => expect(lastQuery()).toMatchObject({ State: 'saved', CustomerIDs: [], SourceMissing: 'any', Page: 1 }));
    expect(screen.getByText('No filters')).toBeTruthy();
  });

  it('offers the state filter only without a mode', async () => {
    render(<PurchaseOrderListScreen onOpen={noop} onAdd={noop} />);
    expect(screen.getByRole('heading', { name: 'Purchase orders' })).toBeTruthy();
    fireEvent.click(screen.getByRole('combobox', { name: 'State' }));
    fireEvent.click(screen.getByRole('option', { name: 'Draft' }));
    await waitFor(() => expect(lastQuery().State).toBe('draft'));
    expect(screen.getByText('1 filter active')).toBeTruthy();
  });
});

describe('PurchaseOrderListScreen: opening and deleting', () => {
  it('opens one row at a time and clears the pending mark when the open settles', async () => {
    vi.mocked(ListPurchaseOrders).mockResolvedValue(page([row(1), row(2), row(3, { State: 'void' })]));
    const opened = deferred<void>();
    const onOpen = vi.fn().mockReturnValueOnce(opened.promise).mockImplementationOnce(() => {
      throw new Error('gone');
    });
    render(<PurchaseOrderListScreen mode="archive" onOpen={onOpen} onAdd={noop} />);
    const openOf = (label: string) => screen.getByRole('button', { name: `Open purchase order ${label}` }) as HTMLButtonElement;
    await screen.findByRole('table');
    expect(openOf('PO-3').disabled).toBe(true);

    fireEvent.click(openOf('PO-1'));
    expect(openOf('PO-1').textContent).toBe('Opening…');
    expect(openOf('PO-2').disabled).toBe(true);
    fireEvent.click(openOf('PO-2'));
    expect(onOpen.mock.calls).toEqual([[1]]);

    await act(async () => opened.resolve());
    expect(openOf('PO-1').textContent).toBe('Open');
    fireEvent.click(openOf('PO-2'));
    expect(onOpen.mock.calls).toEqual([[1], [2]]);
    expect(openOf('PO-2').disabled).toBe(false);
  });

  it("an administrator's row menu opens the deletion dialog, and a deletion reloads the list", async () => {
    vi.mocked(ListPurchaseOrders).mockResolvedValue(page([row(1), row(2, { PONumber: '' })]));
    const dialogs: DeletionDialogProps[] = [];
    const Dialog = (props: DeletionDialogProps) => {
      dialogs.push(props);
      return <div role="dialog" aria-label="Delete" />;
    };
    render(<PurchaseOrderListScreen mode="archive" isAdmin onOpen={noop} onAdd={noop} deletionDialog={Dialog} />);
    const menuButton = await screen.findByRole('button', { name: 'More actions for purchase order #2' });
    expect(menuButton.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(menuButton);
    const menu = screen.getByRole('menu', { name: 'More actions for purchase order #2' });
    expect(document.activeElement).toBe(within(menu).getByRole('menuitem', { name: 'Delete purchase order #2' }));

    fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(menuButton);
    fireEvent.click(menuButton);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(menuButton);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete purchase order #2' }));
    expect(dialogs.at(-1)).toMatchObject({ targetType: 'purchase_order', targetId: 2, targetLabel: 'purchase order #2' });
    act(() => dialogs.at(-1)!.onClose());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(queries()).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'More actions for purchase order PO-1' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete purchase order PO-1' }));
    expect(dialogs.at(-1)?.targetLabel).toBe('purchase order PO-1');
    act(() => dialogs.at(-1)!.onDeleted(null));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(queries()).toHaveLength(2));
  });
});

describe('PurchaseOrderListScreen: narrow screens', () => {
  it('shows cards, folds the filters away and removes a filter from its chip', async () => {
    setNarrow(true);
    render(<PurchaseOrderListScreen mode="archive" isAdmin onOpen={noop} onAdd={noop} deletionDialog={() => null} />);
    const card = await screen.findByRole('article', { name: 'Purchase order PO-1' });
    expect(screen.queryByRole('table')).toBeNull();
    expect(within(card).getByText('Received 7 Mar 2026')).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'More actions for purchase order PO-1' })).toBeTruthy();
    expect(screen.queryByLabelText('Received from')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Show filters' }));
    fireEvent.change(screen.getByLabelText('Received from'), { target: { value: '2026-03-01' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Customer PT Maju' }));
    expect(screen.getByRole('button', { name: 'Hide filters' }).textContent).toBe('Filters2');
    expect(screen.getByLabelText('2 active')).toBeTruthy();

    const chips = within(screen.getByRole('list', { name: 'Active filters' }));
    expect(chips.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Remove Received from 1 Mar 2026 filter',
      'Remove Customer: PT Maju filter',
    ]);
    fireEvent.click(chips.getByRole('button', { name: 'Remove Customer: PT Maju filter' }));
    await waitFor(() => expect(lastQuery()).toMatchObject({ CustomerIDs: [], ReceivedFrom: '2026-03-01' }));
    expect(screen.getByLabelText('1 active')).toBeTruthy();
  });
});

describe('PurchaseOrderListScreen: a whole chain deleted from the list', () => {
  // Quotation 7's chain holds PO-1 and PO-2; PO-3 follows another quotation.
  const chainRecord = (Type: string, ID: number, DocumentNumber: string) =>
    ({ Type, ID, UUID: `${Type}-${ID}`, DocumentNumber, SourceReference: '', Label: DocumentNumber, State: 'saved', Version: 1, Revisions: [], DocumentVersions: 0, HistoryEntries: 0 }) as backend.DeletionRecordDTO;
  const chain = [chainRecord('quotation', 7, '1505260007'), chainRecord('purchase_order', 1, 'PO-1'), chainRecord('purchase_order', 2, 'PO-2')];
  const preview = {
    TargetType: 'purchase_order', TargetID: 1, TargetUUID: 'p1', DocumentNumber: 'PO-1', DocumentNumberLabel: 'Customer PO number',
    QuoteNumber: '1505260007', PONumber: 'PO-1', CustomerName: 'PT Maju', State: 'saved', SourceMissing: false, Version: 1, Fingerprint: 'fp-1',
    Scopes: [
      { Scope: 'record', Available: true, UnavailableReason: '', RequiresChallenge: false, Removes: [chain[1]], Preserves: [chain[0], chain[2]] },
      { Scope: 'chain', Available: true, UnavailableReason: '', RequiresChallenge: true, Removes: chain, Preserves: [] },
    ],
  } as backend.DeletionPreviewDTO;

  async function deleteChain() {
    fireEvent.click(await screen.findByRole('button', { name: 'More actions for purchase order PO-1' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete purchase order PO-1' }));
    fireEvent.click(await screen.findByRole('radio', { name: /Delete the entire chain/ }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Deletion reason' }), { target: { value: 'Entered twice' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Type PO-1 to confirm' }), { target: { value: 'PO-1' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate the ten-letter challenge' })));
    fireEvent.change(screen.getByRole('textbox', { name: 'Ten-letter challenge' }), { target: { value: 'ABCDEFGHJK' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete permanently' })));
  }

  it.each([
    ['the read after it fails', () => Promise.reject('reach the quotation server: stalled: no byte moved for 30 s')],
    // A read the service answered from before the deletion's commit, as one begun before it would.
    ['the read after it still lists the chain', () => Promise.resolve(page([row(1), row(2), row(3)]))],
  ])('leaves none of its rows behind when %s', async (_name, after) => {
    vi.mocked(ListPurchaseOrders).mockResolvedValueOnce(page([row(1), row(2), row(3)])).mockImplementation(after as never);
    vi.mocked(PreviewDeletion).mockResolvedValue(preview);
    vi.mocked(CreateDeletionChallenge).mockResolvedValue({ Challenge: { ChallengeID: 'c1', Letters: 'ABCDEFGHJK', ExpiresAt: '2026-12-13T12:05:00Z', Fingerprint: 'fp-1' } } as never);
    // The service names only the record asked for; the chain confirmed names the rest.
    vi.mocked(ConfirmDeletion).mockResolvedValue({ Outcome: { Removed: [chain[1]], AuditIDs: [1] }, ChallengeProblem: '' } as never);
    render(<PurchaseOrderListScreen mode="archive" isAdmin onOpen={noop} onAdd={noop} />);
    await deleteChain();
    expect(ConfirmDeletion).toHaveBeenCalledWith(expect.objectContaining({ Scope: 'chain' }));
    await waitFor(() => expect(queries()).toHaveLength(2));
    await waitFor(() => expect(screen.queryByRole('status', { name: 'Loading purchase orders' })).toBeNull());
    await act(async () => {});
    expect(screen.queryByRole('button', { name: 'Open purchase order PO-1' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Open purchase order PO-2' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Open purchase order PO-3' })).toBeTruthy();
  });
});
