import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GetCurrencyCatalogue } from '../../bindings/admin-api';
import { DeleteDraft, GetQuotationRevision, ListDrafts, ListProgress, ListQuotations, QuotationListFrom, ReadQuotationList, StopListQuotations } from '../../bindings/quotation';
import { ToastProvider } from '../../components';
import type { CurrencyRow } from '../../lib/money';
import { enabledButton } from '../../testing/enabled-button';
import { forgetSessionMemory } from '../../lib/session-memory';
import { noteOwnChange } from '../../lib/own-changes';
import { archiveGrandTotal } from './format';
import { DraftsPage, QuotationArchivePage, QuotationDetailPage } from './index';
import { listProgressEveryMs } from './use-list-progress';
import { rowsEveryMs } from './archive-list-read';
import { archiveFromBeforeText } from './quotation-archive-page';

vi.mock('../../bindings/quotation', () => ({
  ListQuotations: vi.fn(),
  ReadQuotationList: vi.fn(),
  QuotationListFrom: vi.fn(),
  ListProgress: vi.fn(),
  StopListQuotations: vi.fn(() => Promise.resolve()),
  GetQuotationRevision: vi.fn(),
  ListDrafts: vi.fn(),
  DeleteDraft: vi.fn(),
}));
vi.mock('../../bindings/admin-api', () => ({ GetCurrencyCatalogue: vi.fn() }));
// Counted to see how many archive rows draw again after a key press.
vi.mock('./format', async (importOriginal) => {
  const real = await importOriginal<typeof import('./format')>();
  return { ...real, archiveGrandTotal: vi.fn(real.archiveGrandTotal) };
});
// The dialog's own steps are tested with it; here it only reports a deletion or a close.
vi.mock('../deletion', () => ({
  DeletionDialog: (p: { targetType: string; targetId: number; targetLabel: string; onClose: () => void; onDeleted: (x: null) => void }) => (
    <div role="dialog" aria-label={`${p.targetType} ${p.targetId} ${p.targetLabel}`}>
      <button onClick={() => p.onDeleted(null)}>Stub deleted</button>
      <button onClick={p.onClose}>Stub close</button>
    </div>
  ),
}));

const USD: CurrencyRow = { code: 'USD', exponent: 2, symbol: '$', position: 'before', groupSep: ',', decimalSep: '.', symbolSpaced: false };
const EUR: CurrencyRow = { code: 'EUR', exponent: 2, symbol: '€', position: 'after', groupSep: '.', decimalSep: ',', symbolSpaced: true };

const show = (ui: ReactElement) => render(<ToastProvider>{ui}</ToastProvider>);
const toasts = () => within(screen.getByRole('region', { name: 'Notifications' }));
// The screen's own alert, not a toast's.
const pageAlert = () => {
  const notifications = screen.getByRole('region', { name: 'Notifications' });
  return screen.queryAllByRole('alert').find((alert) => !notifications.contains(alert))!;
};
// A key chooses the row at once; the table draws the choice, focus and highlight, with the next frame.
const pressKey = async (target: Element, key: string) => {
  fireEvent.keyDown(target, { key });
  await act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
};

// What the host rejects with when the service's database does not answer, and when the service
// cannot be reached at all.
const databaseDown = 'the service is temporarily unavailable; try again shortly';
const serviceUnreachable = 'reach the quotation server: Failed to connect to 127.0.0.1 port 8080 after 0 ms: Could not connect to server';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.mocked(GetCurrencyCatalogue).mockResolvedValue([USD, EUR]);
  vi.mocked(ListProgress).mockResolvedValue({ Received: 0, Total: 0 } as never);
  // Unless a case says otherwise, each read is answered with the whole list, as the host answers a
  // page that holds no rows it can name, and nothing comes ahead of the answer.
  vi.mocked(ReadQuotationList).mockImplementation(() => ListQuotations());
  vi.mocked(QuotationListFrom).mockResolvedValue([]);
});

afterEach(() => {
  vi.useRealTimers();
});

const summary = (id: number, quoteNumber: string, currency: string, revision = 1) => ({
  ID: id,
  QuoteNumber: quoteNumber,
  CustomerName: 'PT Maju',
  Subject: 'Pumps for ' + quoteNumber,
  Currency: currency,
  CreatedAt: '2026-03-0' + id + 'T09:00:00Z',
  DisplayGrand: '1.500',
  GrandTotal: 1500,
  RevisionNumber: revision,
});

describe('QuotationArchivePage', () => {
  const rows = [summary(1, 'Q-001', 'USD', 2), summary(2, 'Q-002', ''), summary(3, 'Q-003', 'EUR')];

  it('shows placeholders, then the rows with their own currency or the company one, and opens a row', async () => {
    const list = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValue(list.promise as never);
    const onOpen = vi.fn();
    show(<QuotationArchivePage currency={EUR} onNewQuotation={() => {}} onOpenQuotation={onOpen} />);
    expect(screen.getByRole('status', { name: 'Loading quotations' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => list.resolve(rows));

    const body = screen.getAllByRole('row').slice(1);
    expect(body.map((r) => within(r).getAllByRole('cell')[4].textContent)).toEqual(['$1.500', '1.500 €', '1.500 €']);
    expect(within(body[0]).getByText('2026-03-01')).toBeTruthy();
    expect(within(body[0]).getByText('02')).toBeTruthy();
    expect(screen.getByText(/Deleting a record is permanent/)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Q-001' }));
    fireEvent.click(within(body[2]).getByText('PT Maju'));
    expect(onOpen.mock.calls).toEqual([
      [1, 2],
      [3, 1],
    ]);
  });

  it('says how much of a list slow to come has come while its placeholders show, and stops asking once it came', async () => {
    vi.useFakeTimers();
    const list = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValue(list.promise as never);
    vi.mocked(ListProgress)
      .mockResolvedValueOnce({ Received: 0, Total: 0 } as never)
      .mockResolvedValue({ Received: 1_932_097, Total: 6_055_418 } as never);
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    const placeholders = screen.getByRole('status', { name: 'Loading quotations' });
    await act(() => vi.advanceTimersByTimeAsync(listProgressEveryMs));
    expect(ListProgress).toHaveBeenCalledTimes(1);
    expect(placeholders.textContent).toBe(''); // nothing has come yet
    await act(() => vi.advanceTimersByTimeAsync(listProgressEveryMs));
    expect(placeholders.textContent).toBe('1.9 of 6.1 MB received');

    await act(async () => list.resolve(rows));
    expect(screen.queryByRole('status', { name: 'Loading quotations' })).toBeNull();
    const asked = vi.mocked(ListProgress).mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(5 * listProgressEveryMs));
    expect(ListProgress).toHaveBeenCalledTimes(asked);
  });

  it('uses the catalogue the caller holds instead of asking for it', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(rows as never);
    show(<QuotationArchivePage catalogue={[USD]} onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    const body = (await screen.findAllByRole('row')).slice(1);
    expect(body.map((r) => within(r).getAllByRole('cell')[4].textContent)).toEqual(['$1.500', 'Rp1.500', 'Rp1.500']);
    expect(GetCurrencyCatalogue).not.toHaveBeenCalled();
  });

  it('moves through the rows with the archive keys and opens the highlighted one', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(rows as never);
    const onOpen = vi.fn();
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={onOpen} />);
    const cell = (await screen.findByText('Pumps for Q-002')).closest('td')!;

    await pressKey(cell, 'ArrowUp');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-003' }));
    await pressKey(document.activeElement!, 'ArrowDown');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-003' }));
    await pressKey(document.activeElement!, 'ArrowUp');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-002' }));
    expect(screen.getAllByRole('row')[2].getAttribute('aria-selected')).toBe('true');

    // Enter on the number is the button's own business; elsewhere in the list it opens the row.
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(onOpen).not.toHaveBeenCalled();
    fireEvent.keyDown(cell, { key: 'Enter' });
    expect(onOpen).toHaveBeenCalledWith(2, 1);
  });

  it('leaves the highlight with a row the person focuses while a held key waits for its frame', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(rows as never);
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    const first = await screen.findByRole('button', { name: 'Q-001' });
    act(() => first.focus());
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown', repeat: true });
    act(() => screen.getByRole('button', { name: 'Q-003' }).focus());
    await act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-003' }));
    const selected = screen.getAllByRole('row').filter((r) => r.getAttribute('aria-selected') === 'true');
    expect(selected.map((r) => within(r).getAllByRole('button')[0].textContent)).toEqual(['Q-003']);
  });

  it('follows rebound archive keys', async () => {
    localStorage.setItem('kivo-shortcuts', JSON.stringify({ archiveDown: { mod: false, ctrl: false, shift: false, alt: false, key: 'j' } }));
    vi.mocked(ListQuotations).mockResolvedValue(rows as never);
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    const cell = (await screen.findByText('Pumps for Q-002')).closest('td')!;
    await pressKey(cell, 'ArrowDown');
    expect(document.activeElement).toBe(document.body);
    await pressKey(cell, 'j');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-001' }));
  });

  it('reports a failed load once, in the list\'s place where it covers no row, and tries again', async () => {
    vi.mocked(ListQuotations).mockRejectedValueOnce('connection refused').mockResolvedValueOnce([]);
    const onNew = vi.fn();
    show(<QuotationArchivePage onNewQuotation={onNew} onOpenQuotation={() => {}} />);
    const text = "We couldn't load the quotation archive. Check the database connection and try again.";
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getAllByText(text)).toHaveLength(1);
    expect(toasts().queryByText(text)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('No quotations saved yet')).toBeTruthy();
    expect(screen.queryByText(/Deleting a record is permanent/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Create quotation' }));
    expect(onNew).toHaveBeenCalledOnce();
  });
});

describe('QuotationArchivePage with a large archive', () => {
  const count = 100_000;
  const many = Array.from({ length: count }, (_, i) => ({
    ...summary(1, `Q-${String(i + 1).padStart(6, '0')}`, 'USD'),
    ID: i + 1,
    CreatedAt: '2026-03-01T09:00:00Z',
  }));
  const drawnRows = () => screen.getAllByRole('row').filter((r) => r.hasAttribute('data-window-item'));

  it('draws only a window of the rows, with the whole count and each row\'s place for assistive technology', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(many as never);
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    await screen.findByRole('button', { name: 'Q-000001' });
    expect(screen.getByRole('grid').getAttribute('aria-rowcount')).toBe(String(count + 1));
    expect(screen.getAllByRole('columnheader')).toHaveLength(5);
    const drawn = drawnRows();
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn.map((r) => Number(r.getAttribute('aria-rowindex')))).toEqual(drawn.map((_, i) => i + 2));
  });

  it('keys reach both ends of 100,000 rows, focus the number there and draw only the rows that change', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(many as never);
    const onOpen = vi.fn();
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={onOpen} />);
    const cell = (await screen.findByText('Pumps for Q-000002')).closest('td')!;

    await pressKey(cell, 'ArrowUp');
    const last = screen.getByRole('button', { name: 'Q-100000' });
    expect(document.activeElement).toBe(last);
    expect(last.closest('tr')!.getAttribute('aria-rowindex')).toBe(String(count + 1));
    expect(last.closest('tr')!.getAttribute('aria-selected')).toBe('true');
    expect(screen.queryByRole('button', { name: 'Q-000002' })).toBeNull();
    await pressKey(document.activeElement!, 'ArrowDown');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-100000' }));

    vi.mocked(archiveGrandTotal).mockClear();
    await pressKey(document.activeElement!, 'ArrowUp');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-099999' }));
    // The row losing the highlight and the row taking it; not the table.
    expect(vi.mocked(archiveGrandTotal).mock.calls.length).toBeLessThanOrEqual(2);
    expect(drawnRows().length).toBeLessThan(100);

    fireEvent.keyDown(document.activeElement!.closest('td')!, { key: 'Enter' });
    expect(onOpen).toHaveBeenCalledWith(99_999, 1);
  });

  it('coming back shows the last rows at once while the list is read again, as Refresh does', async () => {
    vi.mocked(ListQuotations).mockResolvedValueOnce(many.slice(0, 3) as never);
    const first = show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    await screen.findByRole('button', { name: 'Q-000003' });
    first.unmount();

    const again = deferred<typeof many>();
    vi.mocked(ListQuotations).mockReturnValueOnce(again.promise as never);
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    expect(screen.getByRole('button', { name: 'Q-000003' })).toBeTruthy();
    expect(screen.queryByRole('status', { name: 'Loading quotations' })).toBeNull();
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => again.resolve(many.slice(1, 2)));
    expect(screen.queryByRole('button', { name: 'Q-000003' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Q-000002' })).toBeTruthy();

    const refreshed = deferred<typeof many>();
    vi.mocked(ListQuotations).mockReturnValueOnce(refreshed.promise as never);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(screen.getByRole('button', { name: 'Q-000002' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => refreshed.resolve(many.slice(4, 5)));
    expect(screen.getByRole('button', { name: 'Q-000005' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('forgets the rows when the session ends: the next person starts from the placeholders', async () => {
    vi.mocked(ListQuotations).mockResolvedValueOnce(many.slice(0, 3) as never);
    const first = show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    await screen.findByRole('button', { name: 'Q-000003' });
    first.unmount();
    forgetSessionMemory();
    vi.mocked(ListQuotations).mockReturnValueOnce(new Promise(() => {}) as never);
    show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    expect(screen.getByRole('status', { name: 'Loading quotations' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Q-000003' })).toBeNull();
  });
});

describe('QuotationArchivePage reading the list again', () => {
  const rows = [summary(1, 'Q-001', 'USD'), summary(2, 'Q-002', 'USD')];
  const page = () => show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
  const refresh = () => screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement;
  const stalledMidway = 'read server response: stalled: no byte moved for 30 s with 2100000 of 6400000 bytes received';
  const outOfDate = "These quotations may be out of date: we couldn't read the archive again.";

  it('coming back while the list comes joins that read, its progress and its rows, instead of sending for it again', async () => {
    vi.useFakeTimers();
    const list = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValue(list.promise as never);
    vi.mocked(ListProgress).mockResolvedValue({ Received: 2_100_000, Total: 6_400_000 } as never);
    for (let trip = 0; trip < 3; trip++) page().unmount();
    page();
    expect(ListQuotations).toHaveBeenCalledTimes(1);
    const placeholders = screen.getByRole('status', { name: 'Loading quotations' });
    await act(() => vi.advanceTimersByTimeAsync(listProgressEveryMs));
    expect(placeholders.textContent).toBe('2.1 of 6.4 MB received');
    expect(refresh().disabled).toBe(true);

    await act(async () => list.resolve(rows));
    expect(screen.getByRole('button', { name: 'Q-002' })).toBeTruthy();
    expect(ListQuotations).toHaveBeenCalledTimes(1);
    // Once it has answered, Refresh reads the list again.
    fireEvent.click(refresh());
    expect(ListQuotations).toHaveBeenCalledTimes(2);
  });

  it('a read that answers while the person is away is kept: coming back shows its rows at once', async () => {
    const list = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(list.promise as never).mockReturnValueOnce(new Promise(() => {}) as never);
    page().unmount();
    await act(async () => list.resolve(rows));
    page();
    expect(screen.getByRole('button', { name: 'Q-002' })).toBeTruthy();
    expect(screen.queryByRole('status', { name: 'Loading quotations' })).toBeNull();
    expect(ListQuotations).toHaveBeenCalledTimes(2); // and it is read again behind them
  });

  it.each([
    ['the link stalled', stalledMidway, 'The connection stalled: nothing arrived for 30 s, with 2.1 of 6.4 MB received.'],
    ['the service refused', 'the service is busy; try again shortly', 'The quotation service refused the list: the service is busy; try again shortly.'],
    ['the database is unreachable', databaseDown, 'The quotation service cannot reach its database.'],
  ])('a read on coming back that fails because %s keeps the rows, says why over them, and tries again', async (_cause, failure, why) => {
    vi.mocked(ListQuotations).mockResolvedValueOnce(rows as never);
    const first = page();
    await screen.findByRole('button', { name: 'Q-002' });
    first.unmount();

    const again = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(again.promise as never);
    page();
    await act(async () => again.reject(failure));
    const text = `${outOfDate} ${why}`;
    expect(within(pageAlert()).getByText(text)).toBeTruthy();
    // Said once, over the rows: no floating notice covers their controls.
    expect(toasts().queryByText(text)).toBeNull();
    expect(screen.getByRole('button', { name: 'Q-001' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Q-002' })).toBeTruthy();
    expect(screen.queryByText(/We couldn't load the quotation archive/)).toBeNull();
    expect(refresh().disabled).toBe(false);

    vi.mocked(ListQuotations).mockResolvedValueOnce([...rows, summary(3, 'Q-003', 'USD')] as never);
    fireEvent.click(within(pageAlert()).getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Q-003' })).toBeTruthy();
    expect(pageAlert()).toBeUndefined();
  });

  it('a first read that stalls says so in the list\'s place, not that the database failed', async () => {
    vi.mocked(ListQuotations).mockRejectedValueOnce(stalledMidway).mockResolvedValueOnce(rows as never);
    page();
    const text = "We couldn't load the quotation archive. The connection stalled: nothing arrived for 30 s, with 2.1 of 6.4 MB received.";
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getAllByText(text)).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Q-002' })).toBeTruthy();
  });

  it("coming back after the person's own export, while a read begun before it is out, reads anew: its progress shows over the rows, and Refresh stays free", async () => {
    vi.useFakeTimers();
    vi.mocked(ListQuotations).mockResolvedValueOnce(rows as never);
    const first = page();
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Q-002' })).toBeTruthy();
    first.unmount();
    const older = deferred<typeof rows>();
    const newer = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(older.promise as never).mockReturnValueOnce(newer.promise as never);
    page().unmount(); // begins a read, and leaves for the editor
    noteOwnChange({ changed: ['quotations'] }); // the export

    // The read begun before the export is stopped in the host, before the new one is asked for, so
    // its bytes stop crossing the link beside the new read's.
    expect(StopListQuotations).toHaveBeenCalledTimes(1);
    vi.mocked(ListProgress).mockResolvedValue({ Received: 400_000, Total: 2_000_000 } as never);
    page();
    await act(async () => {});
    expect(ListQuotations).toHaveBeenCalledTimes(3);
    expect(vi.mocked(StopListQuotations).mock.invocationCallOrder[0]).toBeLessThan(vi.mocked(ListQuotations).mock.invocationCallOrder[2]);
    expect(refresh().disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(listProgressEveryMs));
    expect(screen.getByRole('status', { name: 'Reading the quotations again' }).textContent).toBe('0.4 of 2.0 MB received');
    expect(screen.getByRole('button', { name: 'Q-002' })).toBeTruthy();

    await act(async () => older.resolve(rows)); // listed before the export
    expect(screen.queryByRole('button', { name: 'Q-003' })).toBeNull();
    expect(refresh().disabled).toBe(true);
    await act(async () => newer.resolve([summary(3, 'Q-003', 'USD'), ...rows]));
    expect(screen.getByRole('button', { name: 'Q-003' })).toBeTruthy();
    expect(refresh().disabled).toBe(false);
  });

  it("the person's own export shows at once, while the read after it crosses the link; a change its answer cannot place is said over the rows until the read lands", async () => {
    vi.mocked(ListQuotations).mockResolvedValueOnce([summary(2, 'Q-002', 'USD', 0), summary(1, 'Q-001', 'USD', 0)] as never);
    const first = page();
    await act(async () => {});
    first.unmount();
    const older = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(older.promise as never);
    page().unmount(); // a read begins, and the person goes to the editor

    // Revision 01 of Q-001 exported, and a new quotation: each row as the host answered it.
    noteOwnChange({ changed: ['quotations'], placed: { quotations: [summary(1, 'Q-001', 'USD', 1)] } });
    noteOwnChange({ changed: ['quotations'], placed: { quotations: [summary(3, 'Q-003', 'EUR', 0)] } });
    const newer = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(newer.promise as never);
    page();
    await act(async () => {});
    const quoteOrder = () => screen.getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('button')[0].textContent);
    expect(quoteOrder()).toEqual(['Q-003', 'Q-002', 'Q-001']);
    const q1 = screen.getByRole('button', { name: 'Q-001' }).closest('tr')!;
    expect(within(q1).getByText('01')).toBeTruthy();
    expect(screen.queryByText(archiveFromBeforeText)).toBeNull();
    await act(async () => older.resolve(rows)); // listed before the exports: not shown
    expect(within(q1).getByText('01')).toBeTruthy();

    // A change whose answer gave no row: the rows say they are from before it.
    const newest = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(newest.promise as never);
    await act(async () => noteOwnChange({ changed: ['quotations'] }));
    expect(screen.getByText(archiveFromBeforeText).closest('[role="status"]')).toBeTruthy();
    await act(async () => newer.resolve(rows)); // begun before that change: not kept
    expect(screen.getByText(archiveFromBeforeText)).toBeTruthy();
    await act(async () => newest.resolve([summary(4, 'Q-004', 'USD', 0), summary(3, 'Q-003', 'EUR', 0), summary(2, 'Q-002', 'USD', 0), summary(1, 'Q-001', 'USD', 1)]));
    expect(screen.queryByText(archiveFromBeforeText)).toBeNull();
    expect(quoteOrder()).toEqual(['Q-004', 'Q-003', 'Q-002', 'Q-001']);
    expect(refresh().disabled).toBe(false);
  });

  it("a change made while the screen waits on its read begins a new one at once, so Refresh is not held by the older", async () => {
    const older = deferred<typeof rows>();
    const newer = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(older.promise as never).mockReturnValueOnce(newer.promise as never);
    page();
    await act(async () => noteOwnChange({ changed: ['quotations'] }));
    expect(StopListQuotations).toHaveBeenCalledTimes(1);
    expect(ListQuotations).toHaveBeenCalledTimes(2);
    await act(async () => older.resolve(rows));
    expect(screen.getByRole('status', { name: 'Loading quotations' })).toBeTruthy();
    await act(async () => newer.resolve([summary(3, 'Q-003', 'USD')]));
    expect(screen.getByRole('button', { name: 'Q-003' })).toBeTruthy();
    expect(refresh().disabled).toBe(false);
  });

  it('a quotation deleted while a read begun on an earlier visit is out never comes back with it', async () => {
    vi.mocked(ListQuotations).mockResolvedValueOnce(rows as never);
    const first = page();
    await screen.findByRole('button', { name: 'Q-002' });
    first.unmount();
    const again = deferred<typeof rows>();
    vi.mocked(ListQuotations).mockReturnValueOnce(again.promise as never);
    page().unmount(); // begins the read, and leaves
    show(<QuotationArchivePage isAdmin onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Delete quotation Q-002' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stub deleted' }));
    await act(async () => again.resolve(rows)); // listed before the deletion
    expect(screen.getByRole('button', { name: 'Q-001' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Q-002' })).toBeNull();
    expect(ListQuotations).toHaveBeenCalledTimes(2);
  });
});

describe('QuotationArchivePage as the list comes', () => {
  type Row = ReturnType<typeof summary>;
  const page = (onOpen = vi.fn()) => show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={onOpen} />);
  const refresh = () => screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement;
  const shownOrder = () => screen.getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('button')[0].textContent);
  const newest = [summary(9, 'Q-009', 'USD'), summary(8, 'Q-008', 'USD')];
  const older = [summary(7, 'Q-007', 'USD')];

  it('a first read shows the newest rows as they come, usable; the rest lands after them and the focus stays', async () => {
    vi.useFakeTimers();
    const answer = deferred<Row[] | null>();
    vi.mocked(ReadQuotationList).mockReturnValue(answer.promise as never);
    vi.mocked(QuotationListFrom).mockResolvedValueOnce(newest as never).mockResolvedValue([] as never);
    vi.mocked(ListProgress).mockResolvedValue({ Received: 61_000, Total: 0, Preparing: true, Rows: 2 } as never);
    const onOpen = vi.fn();
    page(onOpen);
    await act(() => vi.advanceTimersByTimeAsync(Math.max(rowsEveryMs, listProgressEveryMs)));
    // The page's first render awaits more than the timers (the catalogue, the read's start): on a
    // loaded machine those may not have settled within one advance, so the clock moves on until the
    // rows that came are drawn, as it would for the person.
    await vi.waitFor(() => expect(shownOrder()).toEqual(['Q-009', 'Q-008']));
    expect(document.querySelector('table[aria-rowcount]')?.getAttribute('aria-rowcount')).toBe('-1');
    const [held, mark] = vi.mocked(ReadQuotationList).mock.calls[0];
    expect(held).toBe(0);
    expect(QuotationListFrom).toHaveBeenCalledWith(mark, 0);
    await vi.waitFor(() =>
      expect(screen.getByRole('status', { name: 'Loading quotations' }).textContent).toBe('2 quotations so far — 0.1 MB received'),
    );
    expect(refresh().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Q-009' }));
    expect(onOpen).toHaveBeenCalledWith(9, 1);
    const focused = screen.getByRole('button', { name: 'Q-008' });
    act(() => focused.focus());

    // The answer brings only the rows not taken yet; they go after those shown.
    await act(async () => answer.resolve(older));
    expect(shownOrder()).toEqual(['Q-009', 'Q-008', 'Q-007']);
    expect(document.querySelector('table[aria-rowcount]')?.getAttribute('aria-rowcount')).toBe('4');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Q-008' }));
    expect(screen.queryByRole('status', { name: 'Loading quotations' })).toBeNull();
    expect(refresh().disabled).toBe(false);
  });

  it('a first read that fails part-way keeps the rows that came, under the out-of-date notice', async () => {
    vi.useFakeTimers();
    const answer = deferred<Row[] | null>();
    vi.mocked(ReadQuotationList).mockReturnValue(answer.promise as never);
    vi.mocked(QuotationListFrom).mockResolvedValueOnce(newest as never).mockResolvedValue([] as never);
    page();
    await act(() => vi.advanceTimersByTimeAsync(rowsEveryMs));
    await vi.waitFor(() => expect(shownOrder()).toEqual(['Q-009', 'Q-008']));
    await act(async () => answer.reject('read server response: stalled: no byte moved for 30 s with 61000 bytes received'));
    expect(shownOrder()).toEqual(['Q-009', 'Q-008']);
    expect(pageAlert().textContent).toContain("These quotations may be out of date: we couldn't read the archive again.");
    expect(refresh().disabled).toBe(false);
  });

  it('when the archive has not changed the rows on screen stay: the read names them and none cross again', async () => {
    vi.mocked(ReadQuotationList).mockResolvedValueOnce([...newest, ...older] as never).mockResolvedValue(null as never);
    page();
    const drawn = await screen.findByRole('button', { name: 'Q-007' });
    await waitFor(() => expect(refresh().disabled).toBe(false));
    for (let again = 1; again <= 2; again++) {
      fireEvent.click(refresh());
      await waitFor(() => expect(refresh().disabled).toBe(false));
      const calls = vi.mocked(ReadQuotationList).mock.calls;
      // Each read names the rows of the first, which the host said were still the list.
      expect(calls[again][0]).toBe(calls[0][1]);
      expect(screen.getByRole('button', { name: 'Q-007' })).toBe(drawn);
    }
    expect(shownOrder()).toEqual(['Q-009', 'Q-008', 'Q-007']);
  });
});

const item = {
  ItemNo: 1,
  Description: 'Pump set\n- 3 kW',
  Qty: 2,
  UoM: 'Set',
  DisplayMarginalizedUnit: '1.200',
  DisplayMarginalizedTotal: '2.400',
  MarginEnabled: true,
  MarginPercent: 20,
  MarginAmount: 200,
  DiscountEnabled: false,
};

const revisionRecord = (revision: number, extra: Record<string, unknown> = {}) => ({
  ID: 42,
  QuoteNumber: 'Q-042',
  RevisionNumber: revision,
  CustomerName: 'PT Maju',
  Subject: 'Pumps',
  Currency: 'IDR',
  AvailableRevisions: [3, 2, 1],
  Items: [item],
  HTMLSnapshot: '<p>customer copy</p>',
  DisplayNett: '400',
  DiscountPercent: 0,
  Note: '',
  ...extra,
});

describe('QuotationArchivePage deletion', () => {
  const rows = [summary(1, 'Q-001', 'USD'), summary(2, 'Q-002', '')];

  it('offers Delete to administrators only', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(rows as never);
    const { unmount } = show(<QuotationArchivePage onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    await screen.findByText('Pumps for Q-001');
    expect(screen.queryByRole('button', { name: /^Delete quotation/ })).toBeNull();
    unmount();
    show(<QuotationArchivePage isAdmin onNewQuotation={() => {}} onOpenQuotation={() => {}} />);
    await screen.findByText('Pumps for Q-001');
    expect(screen.getAllByRole('button', { name: /^Delete quotation/ })).toHaveLength(2);
  });

  it('removes only the deleted row and says so; closing the dialog changes nothing', async () => {
    vi.mocked(ListQuotations).mockResolvedValue(rows as never);
    const onOpen = vi.fn();
    show(<QuotationArchivePage isAdmin onNewQuotation={() => {}} onOpenQuotation={onOpen} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete quotation Q-002' }));
    expect(onOpen).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'quotation 2 quotation Q-002' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stub close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getAllByRole('row')).toHaveLength(3);

    fireEvent.click(screen.getByRole('button', { name: 'Delete quotation Q-001' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stub deleted' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText('Pumps for Q-001')).toBeNull();
    expect(screen.getByText('Pumps for Q-002')).toBeTruthy();
    expect(await toasts().findByText('Quotation deleted.')).toBeTruthy();
    expect(ListQuotations).toHaveBeenCalledOnce();
  });
});

describe('QuotationDetailPage', () => {
  it('shows a revision, and a failed switch returns the list to the revision on screen', async () => {
    vi.mocked(GetQuotationRevision)
      .mockResolvedValueOnce(revisionRecord(3) as never)
      .mockRejectedValueOnce('gone');
    show(<QuotationDetailPage quotationID={42} revision={3} onBack={() => {}} onEdit={() => {}} />);
    expect(screen.getByRole('status', { name: 'Loading quotation' })).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'Q-042' })).toBeTruthy();
    expect(GetQuotationRevision).toHaveBeenCalledWith(42, 3);
    expect(screen.getByText('PT Maju — Pumps')).toBeTruthy();
    expect(screen.getByText('+20% · +Rp200')).toBeTruthy();
    expect(screen.getByTitle('Rendered quotation').getAttribute('sandbox')).toBe('');

    const revisions = screen.getByRole('combobox', { name: 'Quotation revision' });
    expect(revisions.textContent).toBe('Revision 03 — latest');
    fireEvent.click(revisions);
    fireEvent.click(screen.getByRole('option', { name: 'Revision 01' }));
    expect(GetQuotationRevision).toHaveBeenLastCalledWith(42, 1);
    expect(screen.getByText('Q-042').closest('[aria-busy]')?.getAttribute('aria-busy')).toBe('true');
    expect((screen.getByRole('button', { name: 'Copy to clipboard' }) as HTMLButtonElement).disabled).toBe(true);

    expect(await toasts().findByText("We couldn't load this quotation. Return to the archive and try again.")).toBeTruthy();
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Quotation revision' }).textContent).toBe('Revision 03 — latest'));
    expect((screen.getByRole('button', { name: 'Copy to clipboard' }) as HTMLButtonElement).disabled).toBe(false);
    expect(GetQuotationRevision).toHaveBeenCalledTimes(2);
  });

  it('shows a badge for a single revision and hands the record to the editor', async () => {
    const record = revisionRecord(1, { AvailableRevisions: [1] });
    vi.mocked(GetQuotationRevision).mockResolvedValue(record as never);
    const onEdit = vi.fn();
    show(<QuotationDetailPage quotationID={42} revision={1} onBack={() => {}} onEdit={onEdit} />);
    expect(await screen.findByText('Revision 01')).toBeTruthy();
    expect(screen.queryByRole('combobox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Edit revision 01' }));
    expect(onEdit).toHaveBeenCalledWith(record);
  });

  it('offers a way back when the first load fails', async () => {
    vi.mocked(GetQuotationRevision).mockRejectedValue('not found');
    const onBack = vi.fn();
    show(<QuotationDetailPage quotationID={9} revision={1} onBack={onBack} onEdit={() => {}} />);
    expect(await screen.findByText('Quotation not found.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Return to archive' }));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it('copies the revision to the clipboard', async () => {
    vi.mocked(GetQuotationRevision).mockResolvedValue(revisionRecord(3) as never);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show(<QuotationDetailPage quotationID={42} revision={3} onBack={() => {}} onEdit={() => {}} />);
    fireEvent.click(await enabledButton('Copy to clipboard'));
    expect(
      await toasts().findByText('Copied quotation Q-042 revision 03. Paste it on the quotation editor to refill the form.'),
    ).toBeTruthy();
    expect(JSON.parse(writeText.mock.calls[0][0]).source).toEqual({ quoteNumber: 'Q-042', revision: 3 });
  });

  it('a failed purchase-order creation asks again and switches to the order that now exists', async () => {
    vi.mocked(GetQuotationRevision).mockResolvedValue(revisionRecord(3) as never);
    const occupancy = vi.fn().mockResolvedValueOnce(null).mockResolvedValueOnce({ ID: 77, State: 'draft' });
    const onCreate = vi.fn().mockRejectedValue('po_source_in_use');
    const onOpenPO = vi.fn();
    show(
      <QuotationDetailPage
        quotationID={42}
        revision={3}
        onBack={() => {}}
        onEdit={() => {}}
        loadOccupancy={occupancy}
        onCreatePurchaseOrder={onCreate}
        onOpenPurchaseOrder={onOpenPO}
      />,
    );
    const create = await screen.findByRole('button', { name: 'Create PO from this Quotation' });
    await waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(create);
    expect(onCreate).toHaveBeenCalledWith(42, 3);
    expect(
      await toasts().findByText('This quotation already has a purchase order draft. Use Open PO draft to continue it.'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open PO draft' }));
    expect(onOpenPO).toHaveBeenCalledWith(77);
  });

  it('a failed creation with still no purchase order shows the failure', async () => {
    vi.mocked(GetQuotationRevision).mockResolvedValue(revisionRecord(3) as never);
    const occupancy = vi.fn().mockRejectedValueOnce('offline').mockResolvedValueOnce(null);
    show(
      <QuotationDetailPage
        quotationID={42}
        revision={3}
        onBack={() => {}}
        onEdit={() => {}}
        loadOccupancy={occupancy}
        onCreatePurchaseOrder={() => Promise.reject('')}
      />,
    );
    const create = await screen.findByRole('button', { name: 'Create PO from this Quotation' });
    await waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(create);
    expect(await toasts().findByText('The purchase order could not be created.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Create PO from this Quotation' })).toBeTruthy();
  });
});

const draft = (id: number, name: string) => ({
  ID: id,
  DisplayName: name,
  Label: name,
  Subject: 'Subject ' + id,
  CustomerName: '',
  UpdatedAt: new Date(Date.now() - 120_000).toISOString(),
  ItemCount: id * 2,
});

describe('DraftsPage', () => {
  it('lists drafts and opens one', async () => {
    vi.mocked(ListDrafts).mockResolvedValue([draft(1, 'Site A'), draft(2, 'Site B')] as never);
    const onOpen = vi.fn();
    show(<DraftsPage onOpenDraft={onOpen} onNewQuotation={() => {}} />);
    expect(screen.getByRole('status', { name: 'Loading drafts' })).toBeTruthy();
    const row = (await screen.findByRole('button', { name: 'Site B' })).closest('tr')!;
    expect(within(row).getAllByRole('cell').map((c) => c.textContent)).toEqual(['Site BSubject 2', '—', '4', '2 minutes ago', 'Delete']);
    fireEvent.click(within(row).getByText('4'));
    expect(onOpen).toHaveBeenCalledWith(2);
    fireEvent.click(within(row).getByRole('button', { name: 'Delete draft Site B' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('deletes a draft after confirmation', async () => {
    vi.mocked(ListDrafts).mockResolvedValue([draft(1, 'Site A'), draft(2, 'Site B')] as never);
    vi.mocked(DeleteDraft).mockResolvedValue(undefined);
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete draft Site A' }));
    expect(DeleteDraft).not.toHaveBeenCalled();
    // Asking about another draft moves the question there.
    fireEvent.click(screen.getByRole('button', { name: 'Delete draft Site B' }));
    expect(screen.getAllByRole('button', { name: 'Confirm' })).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Delete draft Site A' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(DeleteDraft).toHaveBeenCalledWith(2);
    expect(await toasts().findByText('Draft deleted.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Site B' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Confirm' })).toBeNull();
  });

  it('gives the focus to the title of the list the last draft left empty', async () => {
    vi.mocked(ListDrafts).mockResolvedValue([draft(1, 'Site A')] as never);
    vi.mocked(DeleteDraft).mockResolvedValue(undefined);
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete draft Site A' }));
    const confirm = screen.getByRole('button', { name: 'Confirm' });
    act(() => confirm.focus());
    fireEvent.click(confirm);
    expect(await toasts().findByText('Draft deleted.')).toBeTruthy();
    const title = screen.getByRole('heading', { name: 'No saved drafts' });
    expect(document.activeElement).toBe(title);
    expect(title.tabIndex).toBe(-1);
  });

  it('draws only a window of many drafts and deletes one of them', async () => {
    vi.mocked(ListDrafts).mockResolvedValue(Array.from({ length: 3_000 }, (_, i) => draft(i + 1, `Site ${i + 1}`)) as never);
    vi.mocked(DeleteDraft).mockResolvedValue(undefined);
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete draft Site 2' }));
    const table = screen.getByRole('grid');
    expect(table.getAttribute('aria-rowcount')).toBe('3001');
    expect(within(table).getAllByRole('row').length).toBeLessThan(100);
    expect(screen.queryByRole('button', { name: 'Site 2999' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(await toasts().findByText('Draft deleted.')).toBeTruthy();
    expect(table.getAttribute('aria-rowcount')).toBe('3000');
    expect(screen.queryByRole('button', { name: 'Site 2' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Site 3' }).closest('tr')!.getAttribute('aria-rowindex')).toBe('3');
  });

  it('withdraws an unanswered question after six seconds; a failed deletion keeps it open', async () => {
    vi.mocked(ListDrafts).mockResolvedValue([draft(1, 'Site A')] as never);
    vi.mocked(DeleteDraft).mockRejectedValue('locked');
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />);
    const del = await screen.findByRole('button', { name: 'Delete draft Site A' });
    vi.useFakeTimers();
    fireEvent.click(del);
    act(() => vi.advanceTimersByTime(5999));
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('button', { name: 'Confirm' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Delete draft Site A' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await act(async () => {
      await Promise.resolve();
    });
    expect(toasts().getByText("We couldn't delete this draft. Try again.")).toBeTruthy();
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByRole('button', { name: 'Delete draft Site A' })).toBeTruthy();
  });

  it('coming back while the drafts come joins that read; a Refresh that fails keeps them and says why', async () => {
    const list = deferred<ReturnType<typeof draft>[]>();
    vi.mocked(ListDrafts).mockReturnValueOnce(list.promise as never);
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />).unmount();
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />);
    expect(screen.getByRole('status', { name: 'Loading drafts' })).toBeTruthy();
    await act(async () => list.resolve([draft(1, 'Site A'), draft(2, 'Site B')]));
    expect(screen.getByRole('button', { name: 'Site B' })).toBeTruthy();
    expect(ListDrafts).toHaveBeenCalledTimes(1);

    vi.mocked(ListDrafts).mockRejectedValueOnce(serviceUnreachable);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    const text = "These drafts may be out of date: we couldn't read them again. The quotation service could not be reached.";
    expect(await screen.findByText(text)).toBeTruthy();
    expect(within(pageAlert()).getByText(text)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Site A' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Site B' })).toBeTruthy();
  });

  it('reports a failed load and shows the empty state after a retry', async () => {
    vi.mocked(ListDrafts).mockRejectedValueOnce('offline').mockResolvedValueOnce([]);
    show(<DraftsPage onOpenDraft={() => {}} onNewQuotation={() => {}} />);
    const text = "We couldn't load your drafts. Check the connection and try again.";
    expect(await screen.findByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('No saved drafts')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Start a quotation' })).toBeTruthy();
  });
});
