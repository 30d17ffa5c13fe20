import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components';
import { App } from './app';
import { installHost, type HostSpec } from '../testing/fake-host';

const usd = { code: 'USD', exponent: 2, symbol: '$', position: 'before', groupSep: ',', decimalSep: '.', symbolSpaced: false };

function start(
  user: { ID: number; DisplayName: string; Role: string },
  admin: HostSpec['AdminAPI'],
  currency = 'usd',
  quotation: HostSpec['Quotation'] = {},
  auth: HostSpec['AuthAPI'] = {},
) {
  const host = installHost({
    AuthAPI: {
      RestoreSession: () => Promise.resolve({ ...user, Email: 'x@kivo.example' }),
      GetCompany: () => Promise.resolve({ LegalName: 'PT Kivo Uji', Currency: currency }),
      MyDeletionRequests: () => Promise.resolve([]),
      MyEmailChangeRequests: () => Promise.resolve([]),
      Logout: () => Promise.resolve(),
      Login: () => Promise.resolve({ ...user, Email: 'x@kivo.example' }),
      ...auth,
    },
    AdminAPI: admin,
    UpdateAPI: {
      CheckForUpdates: () => Promise.resolve({ UpdateAvailable: false }),
      Version: () => Promise.resolve('v0.20.0'),
      GetChangelog: () => Promise.resolve(''),
    },
    RecoveryAPI: { ClearRecovery: () => Promise.resolve() },
    Quotation: { ListDrafts: () => Promise.resolve([]), ListCustomers: () => Promise.resolve([]), ...quotation },
  });
  render(
    <ToastProvider>
      <App />
    </ToastProvider>,
  );
  return host;
}

const ana = { ID: 7, DisplayName: 'Ana Putri', Role: 'staff' };
const admin = { ID: 1, DisplayName: 'Dewi', Role: 'admin' };

async function openArchive() {
  await screen.findByText('Workspaces');
  fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
  fireEvent.click(within(screen.getByRole('navigation', { name: 'Primary' })).getByRole('button', { name: 'Archive' }));
}

describe('company currency catalogue', () => {
  it('hides amounts when the catalogue fails, and Try again reloads it', async () => {
    const catalogue = vi.fn().mockRejectedValueOnce('service unreachable').mockResolvedValue([usd]);
    start(ana, { GetCurrencyCatalogue: catalogue, GetCompanyUnits: () => Promise.resolve([]) });
    await openArchive();
    expect(await screen.findByText('Amounts are hidden')).toBeTruthy();
    expect(screen.getByText(/The company currency is USD, but the currency list could not be loaded/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(screen.queryByText('Amounts are hidden')).toBeNull());
  });

  it.each([
    ['a catalogue lacking the company currency hides amounts', 'usd', [], true],
    ['IDR shows amounts even without a catalogue', 'idr', null, false],
  ])('%s', async (_n, currency, rows, hidden) => {
    start(ana, {
      GetCurrencyCatalogue: () => (rows === null ? Promise.reject('offline') : Promise.resolve(rows)),
      GetCompanyUnits: () => Promise.resolve([]),
    }, currency);
    await openArchive();
    await waitFor(() => expect(screen.queryByText('Amounts are hidden') !== null).toBe(hidden));
  });

  it('forgets a catalogue that answers after sign-out', async () => {
    let answer: (rows: unknown) => void = () => {};
    const catalogue = vi
      .fn()
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
      .mockRejectedValue('offline');
    start(ana, { GetCurrencyCatalogue: catalogue, GetCompanyUnits: () => Promise.resolve([]) });
    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Account menu for Ana Putri' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await screen.findByRole('button', { name: 'Sign in' });
    await act(async () => answer([usd]));
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'x@kivo.example' } });
    fireEvent.change(screen.getByLabelText('Password', { selector: 'input' }), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await openArchive();
    expect(await screen.findByText('Amounts are hidden')).toBeTruthy();
  });
});

describe('client list in the quotation editor', () => {
  afterEach(() => localStorage.clear());

  it('offers a client added while the user is signed in once the editor is shown again', async () => {
    // The quotation tour would take the editor's place once its start delay passes on a slow run.
    localStorage.setItem('kivo-features-tutorial:7', JSON.stringify({ version: 1, completed: { quotation: true, 'purchase-order': true } }));
    const clients = [{ Code: 2, Name: 'PT Lama Jaya' }];
    start(ana, { GetCurrencyCatalogue: () => Promise.resolve([]), GetCompanyUnits: () => Promise.resolve([]) }, 'idr', {
      ListCustomers: () => Promise.resolve(clients.map((c) => ({ ...c }))),
    });
    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Customer' }).textContent).toBe('PT Lama Jaya'));

    // An administrator adds a client elsewhere; the user looks at the archive and comes back.
    clients.push({ Code: 3, Name: 'PT Baru Sentosa' });
    const primary = () => within(screen.getByRole('navigation', { name: 'Primary' }));
    fireEvent.click(primary().getByRole('button', { name: 'Archive' }));
    fireEvent.click(primary().getByRole('button', { name: 'Editor' }));
    fireEvent.keyDown(screen.getByRole('combobox', { name: 'Customer' }), { key: 'ArrowDown' });
    expect(await screen.findByRole('option', { name: 'PT Baru Sentosa' })).toBeTruthy();
  });
});

describe('request bell for administrators', () => {
  afterEach(() => {
    localStorage.clear();
    vi.useRealTimers();
  });

  const pending = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ ID: i + 1, Status: 'pending', DisplayName: `User ${i + 1}`, Email: `u${i + 1}@kivo.example`, RequestedAt: '2025-03-01T10:00:00Z' }));

  it('lists everybody’s pending requests, announces new ones once and opens the Team page', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = start(admin, {
      GetCurrencyCatalogue: () => Promise.resolve([usd]),
      GetCompanyUnits: () => Promise.resolve([]),
      ListDeletionRequests: () => Promise.resolve(pending(11)),
      ListEmailChangeRequests: () =>
        Promise.resolve([{ ID: 40, Status: 'pending', DisplayName: 'Budi', Email: 'budi@kivo.example', ProposedEmail: 'b@kivo.example', RequestedAt: '' }]),
    }, 'idr');
    expect(await screen.findByText('12 new requests need review on the Team page.')).toBeTruthy();
    const bell = screen.getByRole('button', { name: 'Notifications, 12 unread' });
    expect(bell.textContent).toBe('9+');
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(host.calls.AdminAPI.ListDeletionRequests).toHaveBeenCalledTimes(2);
    expect(JSON.parse(localStorage.getItem('kivo-seen-email-1') ?? '[]')).toEqual([40]);

    fireEvent.click(bell);
    const panel = screen.getByText('Needs review').closest('[role="group"]') as HTMLElement;
    expect(within(panel).getByText('budi@kivo.example → b@kivo.example')).toBeTruthy();
    expect(within(panel).getByText('u1@kivo.example · 2025-03-01')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Open Team page' }));
    expect(document.querySelector('[data-app-shell]')?.getAttribute('data-workspace')).toBe('admin');
  });

  it('never asks staff for the review lists', async () => {
    const host = start(ana, { GetCurrencyCatalogue: () => Promise.resolve([usd]), GetCompanyUnits: () => Promise.resolve([]) }, 'idr');
    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Notifications' }));
    expect(screen.queryByText('Needs review')).toBeNull();
    expect(host.calls.AdminAPI.ListDeletionRequests).toBeUndefined();
  });
});

describe('after a backup restore', () => {
  afterEach(() => {
    localStorage.clear();
    vi.useRealTimers();
  });

  // The restore ends every session; until the next session check notices, each refused call
  // says so instead of reporting a load failure of its own screen.
  const said = 'Everyone has been signed out by the database restore — sign in again to continue.';
  const primary = () => within(screen.getByRole('navigation', { name: 'Primary' }));

  // An administrator restores a backup from the Backups tab; from then on the service refuses
  // the lists, and its session check answers that the session was revoked.
  async function restoreAsAdmin() {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let signedOut = false;
    const refusedOnceSignedOut = <T,>(value: T) => () => (signedOut ? Promise.reject('signed out; sign in again') : Promise.resolve(value));
    start(admin, {
      GetCurrencyCatalogue: () => Promise.resolve([usd]),
      GetCompanyUnits: () => Promise.resolve([]),
      ListDeletionRequests: () => Promise.resolve([]),
      ListEmailChangeRequests: () => Promise.resolve([]),
      ListClients: refusedOnceSignedOut([]),
      RestoreBackup: () => {
        signedOut = true;
        return Promise.resolve({ Quotations: 1, Revisions: 2, SafetySnapshot: 'kivo-safety-1.dump' });
      },
    }, 'idr', { ListQuotations: refusedOnceSignedOut([]) }, {
      CheckSession: () => Promise.resolve({ State: signedOut ? 'revoked' : 'active' }),
    });

    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Open Admin Dashboard' }));
    fireEvent.click(primary().getByRole('button', { name: 'Backups' }));
    fireEvent.change(screen.getByPlaceholderText('RESTORE'), { target: { value: 'restore' } });
    fireEvent.click(screen.getByRole('button', { name: 'Select backup and restore' }));
    await screen.findByText(/Safety snapshot:/);
  }

  it('refused calls say everyone was signed out until the session check ends the session', async () => {
    await restoreAsAdmin();

    fireEvent.click(primary().getByRole('button', { name: 'Clients' }));
    expect((await screen.findAllByText(said)).length).toBeGreaterThan(0);
    expect(screen.queryByText(/couldn't load/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Back to Home' }));
    await openArchive();
    await waitFor(() => expect(screen.getAllByText(said).length).toBeGreaterThan(0));
    expect(screen.queryByText(/couldn't load the quotation archive/)).toBeNull();

    // The session check ends the session; signing in again brings the screens' own texts back.
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    await screen.findByRole('button', { name: 'Sign in' });
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'x@kivo.example' } });
    fireEvent.change(screen.getByLabelText('Password', { selector: 'input' }), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect((await screen.findAllByText("We couldn't load the quotation archive. Check the database connection and try again.")).length).toBeGreaterThan(0);
  });

  // Reading again only earns the same refusal; the way out must not wait for the minute's check.
  it.each([
    ['the Clients tab', async () => fireEvent.click(primary().getByRole('button', { name: 'Clients' }))],
    ['the quotation archive', async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Back to Home' }));
      await openArchive();
    }],
  ])('the way out of the signed-out notice on %s is the sign-in screen', async (_name, go) => {
    await restoreAsAdmin();

    await go();
    await screen.findAllByText(said);
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in again' }));
    await screen.findByRole('button', { name: 'Sign in' });
  });
});
