// The one way every list of the page reads, list by list: rows already read stay on screen when
// reading them again fails, with why in the system's own plain words and Try again; only a first read
// with nothing to show puts the failure in the list's place; and no host text reaches a person.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { ToastProvider } from '../components';
import { noteOwnChange, type OwnChange } from '../lib/own-changes';
import { forgetSessionMemory } from '../lib/session-memory';
import { deletionListChange } from '../features/deletion/deletion-state';
import { exportChange } from '../features/quotation/own-change-rows';
import { installHost } from '../testing/fake-host';
import { AdminDashboard } from '../features/admin';
import { DraftsPage, QuotationArchivePage } from '../features/archive';
import { PurchaseOrderListScreen } from '../features/purchase-orders/list';

const noop = () => {};
const requestedAt = '2026-03-01T00:00:00Z';

interface ListCase {
  object: 'Quotation' | 'AdminAPI';
  method: string;
  answer: unknown;
  /** A text one of the rows shows. */
  row: string;
  screen: () => ReactElement;
  /** Reads the list again as the person would: coming back to it, or a change that reads it again. */
  again: (shown: ReturnType<typeof render>) => void;
  outOfDate: string;
  couldNotLoad: string;
  /** The list's own words for a first read whose cause is not known, or is the one they name. */
  loadFailed: string;
  ownCause?: string;
}

const comeBack = (ui: () => ReactElement) => (shown: ReturnType<typeof render>) => {
  shown.unmount();
  show(ui());
};
const show = (ui: ReactElement) => render(<ToastProvider>{ui}</ToastProvider>);
const admin = (tab: string) => () => <AdminDashboard tab={tab} onCompanyChanged={noop} onCompanyDirtyChange={noop} />;
const archive = () => <QuotationArchivePage onNewQuotation={noop} onOpenQuotation={noop} />;
const drafts = () => <DraftsPage onOpenDraft={noop} onNewQuotation={noop} />;
const purchaseOrders = () => <PurchaseOrderListScreen mode="archive" onOpen={noop} onAdd={noop} />;

const poAnswer = {
  PurchaseOrders: [{ ID: 1, State: 'saved', PONumber: 'PO-1', QuoteNumber: '1505260001', CustomerName: 'PT Maju', ReceivedDate: '2026-03-07', Currency: 'IDR', SourceRevision: 1, SourceMissing: false, SourceState: 'live' }],
  Customers: [{ ID: 4, Name: 'PT Maju' }], Page: 1, PageSize: 15, Total: 1, TotalPages: 1,
};

const lists: [string, ListCase][] = [
  ['the archive', {
    object: 'Quotation', method: 'ListQuotations', row: 'Q-001', screen: archive, again: comeBack(archive),
    answer: [{ ID: 1, QuoteNumber: 'Q-001', CustomerName: 'PT Maju', Subject: 'Pumps', Currency: 'IDR', CreatedAt: requestedAt, DisplayGrand: '1.500', GrandTotal: 1500, RevisionNumber: 1 }],
    outOfDate: "These quotations may be out of date: we couldn't read the archive again.",
    couldNotLoad: "We couldn't load the quotation archive.",
    loadFailed: "We couldn't load the quotation archive. Check the database connection and try again.",
    ownCause: 'The quotation service cannot reach its database.',
  }],
  ['drafts', {
    object: 'Quotation', method: 'ListDrafts', row: 'Site A', screen: drafts, again: comeBack(drafts),
    answer: [{ ID: 1, DisplayName: 'Site A', Label: 'Site A', Subject: 'Pumps', CustomerName: '', UpdatedAt: requestedAt, ItemCount: 2 }],
    outOfDate: "These drafts may be out of date: we couldn't read them again.",
    couldNotLoad: "We couldn't load your drafts.",
    loadFailed: "We couldn't load your drafts. Check the connection and try again.",
    ownCause: 'The quotation service could not be reached.',
  }],
  ['Team', {
    object: 'AdminAPI', method: 'ListUsers', row: 'rina@kivo.id', screen: admin('team'), again: comeBack(admin('team')),
    answer: [{ ID: 1, Email: 'rina@kivo.id', DisplayName: 'Rina', Role: 'admin', LastLoginAt: requestedAt, IsActive: true }],
    outOfDate: "These members may be out of date: we couldn't read the team again.",
    couldNotLoad: "We couldn't load users.",
    loadFailed: "We couldn't load users. Try again.",
  }],
  ['Clients', {
    object: 'AdminAPI', method: 'ListClients', row: 'PT Maju', screen: admin('clients'), again: comeBack(admin('clients')),
    answer: [{ ID: 11, Code: 1, Name: 'PT Maju', PrimaryAddress: 'Jl. Satu', QuotationCount: 0 }],
    outOfDate: "These clients may be out of date: we couldn't read them again.",
    couldNotLoad: "We couldn't load clients.",
    loadFailed: "We couldn't load clients. Try again.",
  }],
  ['the email change requests', {
    object: 'AdminAPI', method: 'ListEmailChangeRequests', row: 'Ana', screen: admin('team'), again: comeBack(admin('team')),
    answer: [{ ID: 5, Email: 'a@kivo.id', DisplayName: 'Ana', ProposedEmail: 'ana@kivo.id', RequestedAt: requestedAt }],
    outOfDate: "These email change requests may be out of date: we couldn't read them again.",
    couldNotLoad: "We couldn't load email change requests.",
    loadFailed: "We couldn't load email change requests.",
  }],
  ['the deletion requests', {
    object: 'AdminAPI', method: 'ListDeletionRequests', row: 'Budi', screen: admin('team'), again: comeBack(admin('team')),
    answer: [{ ID: 6, Email: 'budi@kivo.id', DisplayName: 'Budi', RequestedAt: requestedAt }],
    outOfDate: "These deletion requests may be out of date: we couldn't read them again.",
    couldNotLoad: "We couldn't load deletion requests.",
    loadFailed: "We couldn't load deletion requests.",
  }],
  ['the purchase orders', {
    object: 'Quotation', method: 'ListPurchaseOrders', row: 'PO-1', screen: purchaseOrders,
    again: () => act(() => noteOwnChange({ changed: ['purchaseOrders'] })),
    answer: poAnswer,
    outOfDate: "These purchase orders may be out of date: we couldn't read them again.",
    couldNotLoad: 'The purchase orders could not be loaded.',
    loadFailed: 'The purchase orders could not be loaded. Try again.',
  }],
  ['the purchase orders, coming back to the tab', {
    object: 'Quotation', method: 'ListPurchaseOrders', row: 'PO-1', screen: purchaseOrders, again: comeBack(purchaseOrders),
    answer: poAnswer,
    outOfDate: "These purchase orders may be out of date: we couldn't read them again.",
    couldNotLoad: 'The purchase orders could not be loaded.',
    loadFailed: 'The purchase orders could not be loaded. Try again.',
  }],
];

// What the host rejects a read with, and the cause a person reads for it.
const causes: [string, string, string][] = [
  ['the link stalled part-way', 'read server response: stalled: no byte moved for 30 s with 400000 of 2000000 bytes received', 'The connection stalled: nothing arrived for 30 s, with 0.4 of 2.0 MB received.'],
  ['the link stalled before anything came', 'reach the quotation server: stalled: no byte moved for 30 s', 'The connection stalled: nothing arrived for 30 s.'],
  ['the service did not answer', 'reach the quotation server: the request was sent whole and no reply came: no reply within 30 s', 'The quotation service did not answer within 30 s.'],
  ['the service could not be reached', 'reach the quotation server: Failed to connect to 127.0.0.1 port 8080 after 0 ms: Could not connect to server', 'The quotation service could not be reached.'],
  ['the service cannot reach its database', 'the service is temporarily unavailable; try again shortly', 'The quotation service cannot reach its database.'],
  ['the service refused', 'the service is busy; try again shortly', 'The quotation service refused the list: the service is busy; try again shortly.'],
];

const table = lists.flatMap(([name, list]) => causes.map(([cause, failure, words]) => [name, cause, list, failure, words] as const));

/** A host whose every list answers, but for `failing`, which answers as `answer` says. */
function host(failing: ListCase, answer: () => Promise<unknown>) {
  const quotation: Record<string, () => Promise<unknown>> = {
    ListQuotations: () => Promise.resolve([]),
    ListDrafts: () => Promise.resolve([]),
    ListProgress: () => Promise.resolve({ Received: 0, Total: 0 }),
    ListPurchaseOrders: () => Promise.resolve({ PurchaseOrders: [], Customers: [], Page: 1, PageSize: 15, Total: 0, TotalPages: 1 }),
  };
  const adminAPI: Record<string, () => Promise<unknown>> = {
    ListUsers: () => Promise.resolve([]),
    ListClients: () => Promise.resolve([]),
    ListEmailChangeRequests: () => Promise.resolve([]),
    ListDeletionRequests: () => Promise.resolve([]),
    GetCurrencyCatalogue: () => Promise.resolve([]),
  };
  (failing.object === 'Quotation' ? quotation : adminAPI)[failing.method] = answer;
  return installHost({ Quotation: quotation, AdminAPI: adminAPI });
}

// The host's own words for a failure: how it wraps a step, and its byte counts.
const hostWords = /reach the quotation server|read server response|no byte moved|bytes received|Failed to connect/;

// The screen's own alerts and texts, not the toasts that repeat them.
const onPage = (text: string) => {
  const notices = screen.getByRole('region', { name: 'Notifications' });
  return screen.queryAllByText(text).filter((el) => !notices.contains(el));
};

describe('every list read again that fails', () => {
  it.each(table)('%s, when %s, keeps its rows and says why over them, with Try again', async (_name, _cause, list, failure, words) => {
    let fail = false;
    const fake = host(list, () => (fail ? Promise.reject(failure) : Promise.resolve(list.answer)));
    const first = show(list.screen());
    await screen.findByText(list.row);

    fail = true;
    list.again(first);
    const text = `${list.outOfDate} ${words}`;
    await waitFor(() => expect(onPage(text)).toHaveLength(1));
    expect(screen.getByText(list.row)).toBeTruthy();
    expect(screen.queryByText(new RegExp(list.couldNotLoad.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))).toBeNull();
    expect(document.body.textContent).not.toMatch(hostWords);

    fail = false;
    const notice = onPage(text)[0].closest('[role="alert"]') as HTMLElement;
    const reads = fake.calls[list.object][list.method].mock.calls.length;
    fireEvent.click(within(notice).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(onPage(text)).toHaveLength(0));
    expect(fake.calls[list.object][list.method].mock.calls.length).toBe(reads + 1);
    expect(screen.getByText(list.row)).toBeTruthy();
  });
});

describe('a first read that fails, with nothing to show', () => {
  it.each(table)('%s, when %s, says so in the list\'s place in plain words', async (_name, _cause, list, failure, words) => {
    host(list, () => Promise.reject(failure));
    show(list.screen());
    // A list whose own words name the cause keeps them; any other cause is said in the system's words.
    const text = words === list.ownCause ? list.loadFailed : `${list.couldNotLoad} ${words}`;
    await waitFor(() => expect(onPage(text)).toHaveLength(1));
    expect(screen.queryByText(list.row)).toBeNull();
    expect(document.body.textContent).not.toMatch(hostWords);
  });

  it.each(lists)('%s, for a failure that names no cause, keeps its own words', async (_name, list) => {
    host(list, () => Promise.reject('not signed in'));
    show(list.screen());
    await waitFor(() => expect(onPage(list.loadFailed)).toHaveLength(1));
    expect(document.body.textContent).not.toContain('not signed in');
  });
});

describe('one failure, one notice', () => {
  it('Team says a failure of its members and both requests lists once, with one Try again that reads them all, and raises no floating notice', async () => {
    let fail = false;
    const lists = [
      ['ListUsers', [{ ID: 1, Email: 'rina@kivo.id', DisplayName: 'Rina', Role: 'admin', LastLoginAt: requestedAt, IsActive: true }]],
      ['ListEmailChangeRequests', [{ ID: 5, Email: 'a@kivo.id', DisplayName: 'Ana', ProposedEmail: 'ana@kivo.id', RequestedAt: requestedAt }]],
      ['ListDeletionRequests', [{ ID: 6, Email: 'budi@kivo.id', DisplayName: 'Budi', RequestedAt: requestedAt }]],
    ] as const;
    const stalled = 'read server response: stalled: no byte moved for 30 s with 400000 of 2000000 bytes received';
    const adminAPI: Record<string, () => Promise<unknown>> = { ListClients: () => Promise.resolve([]), GetCurrencyCatalogue: () => Promise.resolve([]) };
    for (const [method, rows] of lists) adminAPI[method] = () => (fail ? Promise.reject(stalled) : Promise.resolve(rows));
    const fake = installHost({ Quotation: {}, AdminAPI: adminAPI });
    const first = show(admin('team')());
    await screen.findByText('Budi');

    fail = true;
    comeBack(admin('team'))(first);
    const said = "The team and its requests may be out of date: we couldn't read them again. The connection stalled: nothing arrived for 30 s, with 0.4 of 2.0 MB received.";
    await waitFor(() => expect(onPage(said)).toHaveLength(1));
    expect(screen.getAllByRole('button', { name: 'Try again' })).toHaveLength(1);
    expect(within(screen.getByRole('region', { name: 'Notifications' })).queryByRole('status')).toBeNull();
    expect(screen.queryByText(/may be out of date: we couldn't read (the team|them) again\.$/)).toBeNull();
    for (const row of ['rina@kivo.id', 'Ana', 'Budi']) expect(screen.getByText(row)).toBeTruthy();

    fail = false;
    const reads = lists.map(([method]) => fake.calls.AdminAPI[method].mock.calls.length);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(onPage(said)).toHaveLength(0));
    expect(lists.map(([method]) => fake.calls.AdminAPI[method].mock.calls.length)).toEqual(reads.map((n) => n + 1));
  });

  it('the purchase-order filters say the customers could not be read, never that none has an order', async () => {
    host(lists.find(([name]) => name === 'the purchase orders')![1], () => Promise.reject('reach the quotation server: stalled: no byte moved for 30 s'));
    show(purchaseOrders());
    await screen.findByText("We couldn't read the customers.");
    expect(screen.queryByText('No customer has a purchase order yet.')).toBeNull();
  });
});

// A read of the archive that the person's own change made stale is stopped in the host at once,
// whichever change it was: over a slow link it would otherwise hold its connection, and the link,
// until the service gave up on it. The archive is read again after the change.
describe('a change of the person\'s own stops the archive read it made stale', () => {
  const listed = (revision: number) => ({ ID: 8, QuoteNumber: 'Q-008', CustomerName: 'PT Maju', Subject: 'Pumps', Currency: 'IDR', CreatedAt: requestedAt, DisplayGrand: '1.500', GrandTotal: 1500, RevisionNumber: revision });
  const removed = (Type: string, ID: number) => ({ Type, ID, UUID: '', DocumentNumber: '', SourceReference: '', Label: '' });
  const changes: [string, OwnChange][] = [
    ['a quotation deleted', deletionListChange({ Removed: [removed('quotation', 8)] } as never, undefined)],
    ['a whole chain deleted', deletionListChange({ Removed: [removed('quotation', 8), removed('purchase_order', 3)] } as never, undefined)],
    ['a quotation exported', exportChange({ QuoteNumber: 'Q-008', Revision: 0, Path: '', Listed: listed(0) } as never, 0)],
    ['a revision exported', exportChange({ QuoteNumber: 'Q-008', Revision: 2, Path: '', Listed: listed(2) } as never, 0)],
    ['a draft exported', exportChange({ QuoteNumber: 'Q-008', Revision: 0, Path: '', Listed: listed(0) } as never, 5)],
  ];
  it.each(changes)('%s', async (_name, change) => {
    forgetSessionMemory();
    const fake = installHost({
      Quotation: {
        ReadQuotationList: () => new Promise(() => {}),
        QuotationListFrom: () => Promise.resolve([]),
        ListProgress: () => Promise.resolve({ Received: 0, Total: 0, Preparing: false, Rows: 0 }),
        StopListQuotations: () => Promise.resolve(),
      },
      AdminAPI: { GetCurrencyCatalogue: () => Promise.resolve([]) },
    });
    const shown = show(archive());
    await waitFor(() => expect(fake.calls.Quotation.ReadQuotationList).toHaveBeenCalledTimes(1));
    act(() => noteOwnChange(change));
    expect(fake.calls.Quotation.StopListQuotations).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(fake.calls.Quotation.ReadQuotationList).toHaveBeenCalledTimes(2));
    shown.unmount();
  });
});
