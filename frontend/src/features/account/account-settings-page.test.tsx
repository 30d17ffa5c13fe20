import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installHost, type HostSpec } from '../../testing/fake-host';
import { ToastProvider } from '../../components';
import { AccountSettingsPage } from './account-settings-page';

const staff = { ID: 7, Email: 'ana@kivo.example', DisplayName: 'Ana Putri', Role: 'staff', AvatarURL: '' } as never;
const admin = { ID: 1, Email: 'dewi@kivo.example', DisplayName: 'Dewi', Role: 'admin', AvatarURL: '' } as never;

function open(spec: HostSpec, { isAdmin = false } = {}) {
  const host = installHost({
    ...spec,
    AuthAPI: { MyEmailChangeRequests: () => Promise.resolve([]), ...spec.AuthAPI },
    UpdateAPI: { Version: () => Promise.resolve('v0.20.0'), ...spec.UpdateAPI },
  });
  const onProfileChanged = vi.fn();
  render(
    <ToastProvider>
      <AccountSettingsPage isAdmin={isAdmin} user={isAdmin ? admin : staff} onProfileChanged={onProfileChanged} />
    </ToastProvider>,
  );
  return { host, onProfileChanged };
}

const card = (title: string) => screen.getByRole('heading', { name: title }).closest('.rounded-xl') as HTMLElement;
const pictureInput = () => screen.getByLabelText('Picture file') as HTMLInputElement;

describe('profile', () => {
  it('saving an unchanged name sends an empty name and no picture', async () => {
    const updated = { ...(staff as object), DisplayName: 'Ana Putri' };
    const { host, onProfileChanged } = open({ AuthAPI: { UpdateProfile: () => Promise.resolve(updated) } });
    fireEvent.click(screen.getByRole('button', { name: 'Save profile' }));
    await screen.findByText('Profile updated.');
    expect(host.calls.AuthAPI.UpdateProfile).toHaveBeenCalledWith('', '', '', false);
    expect(onProfileChanged).toHaveBeenCalledWith(updated);
  });

  it('sends a chosen picture with a changed name, and shows the failure in the card and a toast', async () => {
    const { host } = open({ AuthAPI: { UpdateProfile: () => Promise.reject('') } });
    const png = new File([new Uint8Array([137, 80, 78, 71])], 'me.png', { type: 'image/png' });
    fireEvent.change(pictureInput(), { target: { files: [png] } });
    await screen.findByRole('img', { name: 'Profile picture' });
    fireEvent.change(screen.getByLabelText('Display name'), { target: { value: ' Ana P. ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save profile' }));
    await waitFor(() => expect(screen.getAllByText("We couldn't update your profile.")).toHaveLength(2));
    expect(host.calls.AuthAPI.UpdateProfile).toHaveBeenCalledWith('Ana P.', 'iVBORw==', 'image/png', false);
    expect((screen.getByLabelText('Display name') as HTMLInputElement).value).toBe(' Ana P. ');
  });

  it.each([
    ['a 600 KB picture', new File([new Uint8Array(600 * 1024)], 'big.png', { type: 'image/png' }), 'That picture is over 512KB. Choose a smaller file.'],
    ['a BMP', new File([new Uint8Array(10)], 'me.bmp', { type: 'image/bmp' }), 'Pictures must be PNG, JPEG, GIF, or WebP.'],
  ])('refuses %s before any call', async (_n, file, message) => {
    const { host } = open({ AuthAPI: {} });
    fireEvent.change(pictureInput(), { target: { files: [file] } });
    expect(await screen.findByText(message)).toBeTruthy();
    expect(screen.queryByRole('img', { name: 'Profile picture' })).toBeNull();
    expect(host.calls.AuthAPI.UpdateProfile).toBeUndefined();
  });

  it('removes the picture', async () => {
    const withPicture = { ...(staff as object), AvatarURL: 'https://kivo.example/a.png' } as never;
    const host = installHost({ AuthAPI: { UpdateProfile: () => Promise.resolve(withPicture), MyEmailChangeRequests: () => Promise.resolve([]) } });
    const onProfileChanged = vi.fn();
    render(
      <ToastProvider>
        <AccountSettingsPage isAdmin={false} user={withPicture} onProfileChanged={onProfileChanged} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await screen.findByText('Profile picture removed.');
    expect(host.calls.AuthAPI.UpdateProfile).toHaveBeenCalledWith('', '', '', true);
    expect(onProfileChanged.mock.calls[0][0].AvatarURL).toBe('');
  });
});

describe('password', () => {
  const fill = (current: string, next: string, again: string) => {
    fireEvent.change(screen.getByLabelText('Current password'), { target: { value: current } });
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: next } });
    fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: again } });
    fireEvent.submit(screen.getByLabelText('Confirm new password').closest('form') as HTMLFormElement);
  };

  it('refuses a confirmation that differs without calling the host', async () => {
    const { host } = open({ AuthAPI: {} });
    fill('old secret', 'new secret 123', 'new secret 124');
    expect(await screen.findByText('The new passwords do not match.')).toBeTruthy();
    expect(host.calls.AuthAPI.ChangePassword).toBeUndefined();
  });

  // The same rule as the activation form and the service: code points, something visible.
  it.each([
    ['nine emoji (18 UTF-16 units)', '😀'.repeat(9), 'Choose a password of at least 10 characters.'],
    ['ten zero-width spaces', '\u200B'.repeat(10), 'Choose a password that is not only spaces or invisible characters.'],
  ])('refuses %s without calling the host', async (_name, next, text) => {
    const { host } = open({ AuthAPI: {} });
    fill('old secret', next, next);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(host.calls.AuthAPI.ChangePassword).toBeUndefined();
  });

  it('shows the service refusal in the card and a toast, keeping what was typed', async () => {
    open({ AuthAPI: { ChangePassword: () => Promise.reject('current password is incorrect') } });
    fill('wrong', 'new secret 123', 'new secret 123');
    await waitFor(() => expect(screen.getAllByText('Current password is incorrect')).toHaveLength(2));
    expect((screen.getByLabelText('New password') as HTMLInputElement).value).toBe('new secret 123');
  });

  it('empties the fields after a change', async () => {
    const { host } = open({ AuthAPI: { ChangePassword: () => Promise.resolve() } });
    fill('old secret', 'new secret 123', 'new secret 123');
    await screen.findByText('Password changed. Other devices were signed out.');
    expect(host.calls.AuthAPI.ChangePassword).toHaveBeenCalledWith('old secret', 'new secret 123');
    expect((screen.getByLabelText('Current password') as HTMLInputElement).value).toBe('');
  });
});

describe('email address', () => {
  it('an admin confirms once more before the change', async () => {
    const { host } = open(
      { AdminAPI: { SetUserEmail: () => Promise.resolve({ Email: 'd@kivo.example', PreviousEmail: 'dewi@kivo.example' }) } },
      { isAdmin: true },
    );
    fireEvent.change(screen.getByLabelText('New email'), { target: { value: ' d@kivo.example ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Change email' }));
    expect(host.calls.AdminAPI.SetUserEmail).toBeUndefined();
    expect(
      screen.getByText('Change the sign-in email from dewi@kivo.example to d@kivo.example? All sessions end immediately, including this one.'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Change email now' }));
    await screen.findByText('Sign-in email is now d@kivo.example. All sessions ended — sign in again with the new address.');
    expect(host.calls.AdminAPI.SetUserEmail).toHaveBeenCalledWith(1, 'd@kivo.example');
  });

  it('staff with a pending request cannot ask again', async () => {
    open({
      AuthAPI: {
        MyEmailChangeRequests: () =>
          Promise.resolve([
            { ID: 2, ProposedEmail: 'old@kivo.example', Status: 'rejected' },
            { ID: 3, ProposedEmail: 'ana.p@kivo.example', Status: 'pending' },
          ]),
      },
    });
    expect(await screen.findByRole('button', { name: 'Request pending' })).toHaveProperty('disabled', true);
    expect(screen.getByLabelText('Proposed email')).toHaveProperty('disabled', true);
    const list = screen.getByRole('list', { name: 'Your email change requests' });
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'old@kivo.exampleRejected',
      'ana.p@kivo.examplePending',
    ]);
  });

  it('staff send a request and see the list reload', async () => {
    const requests = vi
      .fn()
      .mockResolvedValueOnce([])
      .mockResolvedValue([{ ID: 4, ProposedEmail: 'ana.p@kivo.example', Status: 'pending' }]);
    const { host } = open({ AuthAPI: { MyEmailChangeRequests: requests, RequestEmailChange: () => Promise.resolve({}) } });
    fireEvent.change(screen.getByLabelText('Proposed email'), { target: { value: 'ana.p@kivo.example ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Request email change' }));
    await screen.findByText('Request sent. An admin must approve it before anything changes.');
    expect(host.calls.AuthAPI.RequestEmailChange).toHaveBeenCalledWith('ana.p@kivo.example');
    expect(await screen.findByRole('button', { name: 'Request pending' })).toBeTruthy();
  });
});

describe('sessions and deletion', () => {
  it('signs out everywhere after the question', async () => {
    const { host } = open({ AuthAPI: { LogoutEverywhere: () => Promise.resolve() } });
    fireEvent.click(within(card('Sessions')).getByRole('button', { name: 'Sign out everywhere' }));
    expect(screen.getByText('Sign out everywhere, including here?')).toBeTruthy();
    fireEvent.click(within(card('Sessions')).getByRole('button', { name: 'Sign out everywhere' }));
    await screen.findByText('Signed out everywhere. Sign in again to continue.');
    expect(host.calls.AuthAPI.LogoutEverywhere).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Sign out everywhere, including here?')).toBeNull();
  });

  it('requests deletion and then shows only the pending notice', async () => {
    const { host } = open({ AuthAPI: { RequestDeletion: () => Promise.resolve({ ID: 5, Status: 'pending' }) } });
    fireEvent.click(screen.getByRole('button', { name: 'Request account deletion' }));
    fireEvent.click(screen.getByRole('button', { name: 'Request deletion' }));
    await screen.findByText('Deletion requested. An admin must approve it.');
    expect(host.calls.AuthAPI.RequestDeletion).toHaveBeenCalledWith(true);
    expect(within(card('Delete account')).queryByRole('button')).toBeNull();
  });
});

describe('app updates', () => {
  it('reads as offline when the service was not reached', async () => {
    open({ UpdateAPI: { CheckForUpdates: () => Promise.reject('reach update service: connection refused') } });
    expect(await within(card('App updates')).findByText('v0.20.0')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByText("You're offline. Connect and try again.")).toBeTruthy();
  });

  it('offers the download of a newer version', async () => {
    const { host } = open({
      UpdateAPI: {
        Version: () => Promise.resolve(''),
        CheckForUpdates: () =>
          Promise.resolve({ Current: 'v0.20.0', Latest: 'v0.21.0', UpdateAvailable: true, Required: false, DownloadURL: 'https://kivo.example/get', NotesURL: '' }),
      },
    });
    expect(await within(card('App updates')).findByText('dev')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await screen.findByText('v0.21.0 is available.');
    expect(within(card('App updates')).getByText('v0.20.0')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Download update' }));
    expect(host.openedURLs).toEqual(['https://kivo.example/get']);
    expect(screen.getByRole('button', { name: 'Check again' })).toBeTruthy();
  });
});

describe('export folder', () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });
  const field = () => screen.getByRole('textbox', { name: 'Default export folder' }) as HTMLInputElement;

  it('fills the field from the folder dialog and stores it only on Save', async () => {
    open({ Quotation: { PickDirectory: () => Promise.resolve('/home/ana/Quotes') } });
    fireEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    await waitFor(() => expect(field().value).toBe('/home/ana/Quotes'));
    expect(localStorage.getItem('kivo-export-dir')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Save folder' }));
    expect(localStorage.getItem('kivo-export-dir')).toBe('/home/ana/Quotes');
    expect(await screen.findByText('Export folder saved.')).toBeTruthy();
  });

  it('ignores a cancelled dialog', async () => {
    localStorage.setItem('kivo-export-dir', '/srv/out');
    const { host } = open({ Quotation: { PickDirectory: () => Promise.reject('user cancelled') } });
    expect(field().value).toBe('/srv/out');
    fireEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    await waitFor(() => expect(host.calls.Quotation.PickDirectory).toHaveBeenCalled());
    await screen.findByRole('button', { name: 'Browse…' });
    expect(field().value).toBe('/srv/out');
  });

  it('saving an empty folder removes the key', async () => {
    localStorage.setItem('kivo-export-dir', '/srv/out');
    open({});
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    fireEvent.change(field(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save folder' }));
    expect(localStorage.getItem('kivo-export-dir')).toBeNull();
    expect(await screen.findByText('Export folder cleared.')).toBeTruthy();
  });

  it('says so when the device refuses to store it', async () => {
    open({});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    fireEvent.change(field(), { target: { value: '/srv/out' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save folder' }));
    expect(await screen.findByText("We couldn't save this setting on this device.")).toBeTruthy();
    expect(field().value).toBe('/srv/out');
  });
});

describe('tabs', () => {
  it('switches to the keyboard shortcuts and its own introduction', () => {
    open({});
    fireEvent.click(screen.getByRole('tab', { name: 'Keyboard' }));
    expect(screen.getByText('Your keyboard shortcuts. Stored on this device, editable anytime.')).toBeTruthy();
    expect(screen.queryByText('Save profile')).toBeNull();
  });
});
