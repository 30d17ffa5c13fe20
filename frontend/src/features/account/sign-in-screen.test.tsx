import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installHost } from '../../testing/fake-host';
import { ToastProvider } from '../../components';
import { SignInScreen } from './sign-in-screen';

const user = { ID: 7, Email: 'ana@kivo.example', DisplayName: 'Ana', Role: 'staff' };

function renderScreen(props: Partial<Parameters<typeof SignInScreen>[0]> = {}) {
  const onSignedIn = vi.fn();
  render(
    <ToastProvider>
      <SignInScreen onSignedIn={onSignedIn} {...props} />
    </ToastProvider>,
  );
  return { onSignedIn };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('sign-in', () => {
  beforeEach(() => {
    installHost({ UpdateAPI: { CheckForUpdates: () => Promise.resolve({ UpdateAvailable: false }) } });
  });

  it('sends the e-mail trimmed and the password as typed, and hands over the user', async () => {
    const login = vi.fn().mockResolvedValue(user);
    const { onSignedIn } = renderScreen({ login });
    type('Email', '  ana@kivo.example ');
    fireEvent.change(screen.getByLabelText('Password', { selector: 'input' }), { target: { value: ' pass word ' } });
    fireEvent.click(screen.getByLabelText(/Keep me signed in/));
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(user));
    expect(login).toHaveBeenCalledWith('ana@kivo.example', ' pass word ', true);
  });

  it.each([
    ['the service words it', 'Too many sign-in attempts. Wait a minute.', 'Too many sign-in attempts. Wait a minute.'],
    ['the failure is empty', '', "We couldn't sign you in. Try again."],
  ])('shows the failure when %s, and lets the user try again', async (_n, failure, shown) => {
    let reject!: (e: unknown) => void;
    const login = vi.fn(() => new Promise<never>((_, r) => (reject = r)));
    renderScreen({ login });
    type('Email', 'ana@kivo.example');
    fireEvent.change(screen.getByLabelText('Password', { selector: 'input' }), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    const busyButton = await screen.findByRole('button', { name: 'Signing in…' });
    expect((busyButton as HTMLButtonElement).disabled).toBe(true);
    // A second submit while busy does nothing.
    fireEvent.submit(busyButton.closest('form')!);
    expect(login).toHaveBeenCalledTimes(1);
    await act(async () => reject(failure));
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect((screen.getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['this computer', 'http://127.0.0.1:8717', 'The quotation service at http://127.0.0.1:8717 is not reachable. It runs on this computer: start it with make run in the Kivo folder, then try again.'],
    ["the company's network", 'https://quotes.example.com', 'The quotation service at https://quotes.example.com is not reachable. Check that this computer is connected to the network, then try again. If it still fails, ask your administrator whether the service is running.'],
  ])('says which service on %s cannot be reached, with the cause under it', async (_n, address, sentence) => {
    installHost({
      UpdateAPI: { CheckForUpdates: () => Promise.reject('offline') },
      AuthAPI: { ServiceAddress: () => Promise.resolve(address) },
    });
    const cause = 'reach the quotation server: Could not resolve host: quotes.example.com';
    renderScreen({ login: () => Promise.reject(cause) });
    type('Email', 'ana@kivo.example');
    fireEvent.change(screen.getByLabelText('Password', { selector: 'input' }), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    const alert = await screen.findByRole('alert');
    const lines = [...alert.querySelectorAll('p')].map((p) => p.textContent);
    expect(lines).toEqual([sentence, cause]);
  });

  it('shows the ended session in sign-in mode only', () => {
    renderScreen({ sessionEnded: true });
    const text = 'Your session ended. Sign in to continue where you left off.';
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Activate with an invite code' }));
    expect(screen.queryByText(text)).toBeNull();
  });

  it('warns about a required update with a download button', async () => {
    const host = installHost({
      UpdateAPI: {
        CheckForUpdates: () =>
          Promise.resolve({
            Current: 'v0.19.0',
            Latest: 'v0.21.0',
            DownloadURL: 'https://dl.example/kivo.exe',
            NotesURL: 'https://kivo.example/notes',
            UpdateAvailable: true,
            Required: true,
          }),
      },
    });
    renderScreen();
    const notice = await screen.findByText(/below the minimum supported version/);
    expect(notice.textContent).toBe(
      'This Kivo (v0.19.0) is below the minimum supported version. Please update to v0.21.0 to keep working.',
    );
    expect(notice.closest('[role="alert"]')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Download update' }));
    expect(host.openedURLs).toEqual(['https://dl.example/kivo.exe']);
  });
});

describe('invite activation', () => {
  function openSetup(redeem: (code: string, pw: string) => Promise<string>) {
    const host = installHost({
      UpdateAPI: { CheckForUpdates: () => Promise.reject('offline') },
      AuthAPI: { RedeemInvite: redeem },
    });
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: 'Activate with an invite code' }));
    return host;
  }

  function fill(code: string, password: string, confirmation = password) {
    type('Invite code', code);
    fireEvent.change(screen.getByLabelText('New password', { selector: 'input' }), { target: { value: password } });
    fireEvent.change(screen.getByLabelText('Confirm password', { selector: 'input' }), { target: { value: confirmation } });
    fireEvent.click(screen.getByRole('button', { name: 'Activate account' }));
  }

  it.each([
    ['an empty code', ' \n', '0123456789', undefined, 'Enter the invite code your administrator shared.'],
    ['a 9-character password', 'ABC', '012345678', undefined, 'Choose a password of at least 10 characters.'],
    ['nine emoji (18 UTF-16 units)', 'ABC', '😀'.repeat(9), undefined, 'Choose a password of at least 10 characters.'],
    ['ten spaces', 'ABC', ' '.repeat(10), undefined, 'Choose a password that is not only spaces or invisible characters.'],
    ['a different confirmation', 'ABC', '0123456789', '0123456780', "The two passwords don't match."],
  ])('refuses %s before any call', (_n, code, pw, confirmation, message) => {
    const redeem = vi.fn();
    openSetup(redeem);
    fill(code, pw, confirmation);
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(redeem).not.toHaveBeenCalled();
  });

  it('sends a pasted code without its blanks, then offers the e-mail to copy', async () => {
    const redeem = vi.fn().mockResolvedValue('new.hire@kivo.example');
    openSetup(redeem);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    fill(' AB12 CD34\nEF56 ', '0123456789');
    await screen.findByText('Your account is activated. Sign in with your new password.');
    expect(redeem).toHaveBeenCalledWith('AB12CD34EF56', '0123456789');
    expect(screen.getByText('new.hire@kivo.example')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(writeText).toHaveBeenCalledWith('new.hire@kivo.example');
    fireEvent.click(screen.getByRole('button', { name: 'Finish — back to sign in' }));
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['an expired code', 'invite code EXPIRED', 'That code is invalid or expired. Ask your administrator for a new one.'],
    // The service was never asked, so nothing is known about the code.
    [
      'a service out of reach',
      'reach the quotation server: SSL certificate problem: invalid certificate chain',
      'The quotation service is not reachable. Check that this computer is connected to the network, then try again. If it still fails, ask your administrator whether the service is running.reach the quotation server: SSL certificate problem: invalid certificate chain',
    ],
    ['a refusal by the host', 'invite code was not accepted', 'invite code was not accepted'],
    ['an empty failure', '', "We couldn't activate your account. Try again."],
  ])('explains %s', async (_n, failure, shown) => {
    openSetup(() => Promise.reject(failure));
    fill('ABC', '0123456789');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    expect((screen.getByRole('button', { name: 'Activate account' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
