import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components';
import { App } from './app';
import { installHost } from '../testing/fake-host';

const ana = { ID: 7, Email: 'ana@kivo.example', DisplayName: 'Ana Putri', Role: 'staff' };
const budi = { ID: 8, Email: 'budi@kivo.example', DisplayName: 'Budi', Role: 'staff' };

function start(
  checkState: string,
  next = ana,
  update: object = { UpdateAvailable: false },
  auth: Record<string, () => Promise<unknown>> = {},
  quotation: Record<string, () => Promise<unknown>> = {},
) {
  const host = installHost({
    AuthAPI: {
      RestoreSession: () => Promise.resolve(ana),
      CheckSession: () => Promise.resolve({ State: checkState, Message: 'Session expired.' }),
      Login: () => Promise.resolve(next),
      GetCompany: () => Promise.resolve({ LegalName: 'PT Kivo Uji', Currency: 'idr' }),
      MyDeletionRequests: () => Promise.resolve([]),
      MyEmailChangeRequests: () => Promise.resolve([]),
      Logout: () => Promise.reject('service unreachable'),
      ...auth,
    },
    UpdateAPI: {
      CheckForUpdates: () => Promise.resolve(update),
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

const workspace = () => document.querySelector('[data-app-shell]')?.getAttribute('data-workspace');

async function signInAgain() {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'x@kivo.example' } });
  fireEvent.change(screen.getByLabelText('Password', { selector: 'input' }), { target: { value: 'pw' } });
  fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
  await waitFor(() => expect(document.querySelector('[data-app-shell]')).not.toBeNull());
}

describe('App session', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('restores the session into the shell, and signs out even when the service is unreachable', async () => {
    const host = start('active');
    await screen.findByText('Workspaces');
    expect(await screen.findByText('PT Kivo Uji')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
    expect(workspace()).toBe('quotation');
    fireEvent.click(screen.getByRole('button', { name: 'Account menu for Ana Putri' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await screen.findByRole('button', { name: 'Sign in' });
    expect(host.calls.AuthAPI.Logout).toHaveBeenCalledTimes(1);
    expect(host.calls.RecoveryAPI.ClearRecovery).toHaveBeenCalledWith(7);
    expect(screen.queryByText('Your session ended. Sign in to continue where you left off.')).toBeNull();
  });

  it.each([
    ['the same user keeps the workspace', ana, 'quotation'],
    ['another user starts on Home', budi, 'home'],
  ])('after a session ends by itself, %s', async (_n, next, landed) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    start('expired', next);
    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    // The notice on the sign-in screen and the toast carry the same sentence.
    expect(await screen.findAllByText('Your session ended. Sign in to continue where you left off.')).toHaveLength(2);
    await signInAgain();
    expect(workspace()).toBe(landed);
  });

  it.each(['rate_limited', 'unreachable', 'server_error'])('a %s check changes nothing', async (state) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const host = start(state);
    await screen.findByText('Workspaces');
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(host.calls.AuthAPI.CheckSession).toHaveBeenCalledTimes(1);
    expect(workspace()).toBe('home');
  });

  it('names the service a renewal could not reach, with the cause after it', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const cause = "reach the quotation server: Failed to connect to 127.0.0.1 port 8717 after 0 ms: Couldn't connect to server";
    start('active', ana, { UpdateAvailable: false }, {
      CheckSession: () =>
        Promise.resolve({ State: 'active', User: ana, CanRenew: true, ExpiresAt: new Date(Date.now() + 300_000).toISOString() }),
      RenewSession: () => Promise.resolve({ State: 'unreachable', Code: 'session_unreachable', Message: cause }),
      ServiceAddress: () => Promise.resolve('http://127.0.0.1:8717'),
    });
    await screen.findByText('Workspaces');
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Stay signed in' }));
    const banner = await screen.findByText(/is not reachable/);
    expect(banner.textContent).toMatch(
      /^Your session ends in about [45] minutes\. Stay signed in to keep working without signing in again\. /,
    );
    expect(banner.textContent).toContain(
      `The quotation service at http://127.0.0.1:8717 is not reachable. It runs on this computer: start it with make run in the Kivo folder, then try again. (${cause})`,
    );
    // Still signed in: an unreachable service does not end the session.
    expect(workspace()).toBe('home');
  });
});

describe('App frame', () => {
  afterEach(() => {
    localStorage.clear();
  });

  it('keeps the archive mounted behind account settings instead of loading it again', async () => {
    const host = start('active');
    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Primary' })).getByRole('button', { name: 'Archive' }));
    await waitFor(() => expect(host.calls.Quotation.ReadQuotationList).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole('button', { name: 'Account menu for Ana Putri' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Account settings' }));
    await screen.findByRole('heading', { name: 'Account settings', level: 2 });
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await waitFor(() => expect(workspace()).toBe('quotation'));
    expect(host.calls.Quotation.ReadQuotationList).toHaveBeenCalledTimes(1);
  });

  it('forgets the archive it kept at sign-out: the next person to sign in waits for their own list', async () => {
    const anasList = [{ ID: 1, QuoteNumber: '1502260001', CustomerName: 'PT Maju', Subject: 'Pumps', Currency: 'IDR', CreatedAt: '2026-03-01T09:00:00Z', DisplayGrand: '1.500', GrandTotal: 1500, RevisionNumber: 0 }];
    let list: Promise<unknown> = Promise.resolve(anasList);
    start('active', budi, { UpdateAvailable: false }, {}, { ListQuotations: () => list });
    const openArchive = async () => {
      await screen.findByText('Workspaces');
      fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
      fireEvent.click(within(screen.getByRole('navigation', { name: 'Primary' })).getByRole('button', { name: 'Archive' }));
    };
    await openArchive();
    await screen.findByRole('button', { name: '1502260001' });
    fireEvent.click(screen.getByRole('button', { name: 'Account menu for Ana Putri' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await screen.findByRole('button', { name: 'Sign in' });

    list = new Promise(() => {});
    await signInAgain();
    await openArchive();
    expect(await screen.findByRole('status', { name: 'Loading quotations' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '1502260001' })).toBeNull();
  });

  it('leaves no empty band above the shell for an update dismissed earlier', async () => {
    localStorage.setItem('kivo-update-dismissed-v0.21.0', '1');
    const host = start('active', ana, { UpdateAvailable: true, Latest: 'v0.21.0', Current: 'v0.20.0' });
    await screen.findByText('Workspaces');
    await waitFor(() => expect(host.calls.UpdateAPI.CheckForUpdates).toHaveBeenCalled());
    await act(async () => {});
    expect(document.querySelector('[data-app-shell]')?.previousElementSibling).toBeNull();
  });
});

describe('device defaults at sign-in', () => {
  afterEach(() => {
    localStorage.clear();
  });

  it('a clean editor takes the signed-in user’s quotation defaults, stays clean and keeps the recovery snapshot', async () => {
    localStorage.setItem(
      'kivo-quotation-settings:7',
      JSON.stringify({ version: 1, settings: { validityDays: 45, paymentTermDays: 60, subject: 'Pompa kebakaran' } }),
    );
    const host = start('active');
    await screen.findByText('Workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Open Quotation' }));
    expect((screen.getByPlaceholderText(/Supply and installation/) as HTMLInputElement).value).toBe('Pompa kebakaran');
    expect(screen.getByDisplayValue('45')).toBeTruthy();
    expect(screen.getByDisplayValue('60')).toBeTruthy();
    // The default subject is not unsaved work: leaving asks nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Back to Home' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(workspace()).toBe('home');
    // Mocks appear on first use: none means the snapshot was never cleared.
    expect(host.calls.RecoveryAPI.ClearRecovery?.mock.calls ?? []).toEqual([]);
  });
});
