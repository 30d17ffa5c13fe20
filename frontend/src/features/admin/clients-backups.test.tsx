import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components';
import { toastLifetimeMs } from '../../components/toast';
import { transferProgressEveryMs } from '../../components/use-transfer-progress';
import { AdminDashboard } from './admin-dashboard';
import { deferred, installAdminHost } from '../../testing/admin-host';
import { markEveryoneSignedOut, signedOutByRestoreText } from '../../lib/error-text';

const clients = [
  { ID: 11, Code: 1, Name: 'PT Maju', PrimaryAddress: 'Jl. Satu', QuotationCount: 0 },
  { ID: 12, Code: 7, Name: 'CV Laut', PrimaryAddress: 'Jl. Dua', QuotationCount: 1 },
];

const notifications = () => screen.getByRole('region', { name: 'Notifications' });
// The places a text is said outside the notices: a card's own lines.
const cardLines = (text: string) => screen.queryAllByText(text).filter((line) => !notifications().contains(line));

const show = (tab: string) =>
  render(
    <ToastProvider>
      <AdminDashboard tab={tab} onCompanyChanged={() => {}} onCompanyDirtyChange={() => {}} />
    </ToastProvider>,
  );

describe('clients tab', () => {
  it('shows a load failure once, in the list\'s place and its own words rather than the host\'s, and tries again', async () => {
    let fail = true;
    const host = installAdminHost({
      ListClients: () => (fail ? Promise.reject('service unavailable') : Promise.resolve(clients)),
    });
    show('clients');
    await waitFor(() => expect(screen.getAllByText("We couldn't load clients. Try again.")).toHaveLength(1));
    expect(within(notifications()).queryByText(/couldn't/)).toBeNull();
    expect(screen.queryByText(/service unavailable/)).toBeNull();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByText('PT Maju');
    expect(host.admin.ListClients).toHaveBeenCalledTimes(2);
  });

  it('arms deletion by the typed name, sends only the id, and re-reads the list', async () => {
    const host = installAdminHost({
      ListClients: () => Promise.resolve(clients),
      DeleteClient: () => Promise.resolve('PT Maju'),
    });
    show('clients');
    fireEvent.click(await screen.findByRole('button', { name: 'Delete PT Maju' }));
    const confirm = screen.getByRole('button', { name: 'Delete forever' });
    const typed = screen.getByRole('textbox', { name: 'Type PT Maju to confirm deletion' });
    fireEvent.change(typed, { target: { value: 'PT Maj' } });
    expect(confirm).toHaveProperty('disabled', true);
    fireEvent.change(typed, { target: { value: '  pt maju ' } });
    expect(confirm).toHaveProperty('disabled', false);
    fireEvent.click(confirm);
    await screen.findByText('Deleted PT Maju.');
    expect(host.admin.DeleteClient).toHaveBeenCalledWith(11);
    await waitFor(() => expect(host.admin.ListClients).toHaveBeenCalledTimes(2));
    expect(screen.queryByRole('button', { name: 'Delete forever' })).toBeNull();
  });

  it('refuses to offer deletion of a client with quotations, and keeps one row open at a time', async () => {
    installAdminHost({ ListClients: () => Promise.resolve(clients) });
    show('clients');
    fireEvent.click(await screen.findByRole('button', { name: 'Delete CV Laut' }));
    expect(
      screen.getByText('CV Laut has 1 quotation and cannot be deleted — archive history must keep pointing at it.'),
    ).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Delete forever' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Edit PT Maju' }));
    expect(screen.queryByText(/cannot be deleted/)).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Client legal name' })).toHaveProperty('value', 'PT Maju');
  });

  it('keeps the edit row open with an error toast when the update fails', async () => {
    const host = installAdminHost({
      ListClients: () => Promise.resolve(clients),
      UpdateClient: () => Promise.reject({ message: 'client name already used' }),
    });
    show('clients');
    fireEvent.click(await screen.findByRole('button', { name: 'Edit PT Maju' }));
    const name = screen.getByRole('textbox', { name: 'Client legal name' });
    fireEvent.change(name, { target: { value: '  ' } });
    expect(screen.getByRole('button', { name: 'Save client' })).toHaveProperty('disabled', true);
    fireEvent.change(name, { target: { value: ' PT Maju Jaya ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save client' }));
    await screen.findByText('client name already used');
    expect(host.admin.UpdateClient).toHaveBeenCalledWith(11, 'PT Maju Jaya', 'Jl. Satu');
    expect(screen.getByRole('textbox', { name: 'Client legal name' })).toBeTruthy();
  });

  it('creates a client with the next code, and keeps a refusal inside the form', async () => {
    let refuse = true;
    const host = installAdminHost({
      ListClients: () => Promise.resolve(clients),
      CreateClient: (code: number, name: string) =>
        refuse ? Promise.reject('client code 8 is taken') : Promise.resolve({ ID: 13, Code: code, Name: name }),
    });
    show('clients');
    fireEvent.click(await screen.findByRole('button', { name: 'New client' }));
    const code = screen.getByRole('textbox', { name: 'Client code, empty for next free' });
    expect(code).toHaveProperty('value', '8');
    fireEvent.change(screen.getByRole('textbox', { name: 'Legal name' }), { target: { value: ' PT Baru ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Primary address' }), { target: { value: 'Batam' } });
    const form = screen.getByRole('button', { name: 'Create client' }).closest('form')!;
    fireEvent.click(screen.getByRole('button', { name: 'Create client' }));
    await within(form).findByText('Client code 8 is taken');
    // In the form only: no toast repeats it.
    expect(screen.getAllByText('Client code 8 is taken')).toHaveLength(1);
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: 'Create client' }));
    await screen.findByText('PT Baru created with code 08.');
    expect(host.admin.CreateClient).toHaveBeenLastCalledWith(8, 'PT Baru', 'Batam');
    expect(screen.queryByRole('button', { name: 'Create client' })).toBeNull();
  });
});

describe('backups tab', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('saves the download, says nothing when the save dialog is closed, and reports a failure', async () => {
    let answer: () => Promise<string> = () => Promise.resolve('/home/a/kivo-backup.dump');
    const host = installAdminHost({ DownloadBackup: () => answer() });
    show('backups');
    const button = screen.getByRole('button', { name: 'Download latest backup' });
    fireEvent.click(button);
    await screen.findByText('Backup saved to /home/a/kivo-backup.dump.');

    // Closing the dialog is a choice: no notice of any kind follows it.
    const shown = notifications().childElementCount;
    answer = () => Promise.reject('user cancelled');
    fireEvent.click(button);
    await waitFor(() => expect(host.admin.DownloadBackup).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(button.textContent).toBe('Download latest backup'));
    expect(screen.queryByText(/cancel/i)).toBeNull();
    expect(notifications().childElementCount).toBe(shown);

    answer = () => Promise.reject('');
    fireEvent.click(button);
    await screen.findByText("We couldn't download the backup.");
  });

  it('says how much of the backup has come, keeps the focus on its button, and takes it back from the notice', async () => {
    vi.useFakeTimers();
    const download = deferred<string>();
    const host = installAdminHost({
      DownloadBackup: () => download.promise,
      DownloadBackupProgress: vi
        .fn()
        .mockResolvedValueOnce({ Received: 0, Total: 0, Sent: 0, SendTotal: 0 })
        .mockResolvedValue({ Received: 1_932_097, Total: 10_400_000, Sent: 0, SendTotal: 0 }),
    });
    show('backups');
    const button = screen.getByRole('button', { name: 'Download latest backup' });
    button.focus();
    fireEvent.click(button);
    expect(button.textContent).toBe('Preparing…');
    // Busy, it ignores clicks but is not disabled: a disabled button lets go of the focus.
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect((button as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(button);
    expect(host.admin.DownloadBackup).toHaveBeenCalledTimes(1);

    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(button.textContent).toBe('Preparing…'); // nothing has come yet
    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(button.textContent).toBe('1.9 of 10.4 MB received');
    expect(document.activeElement).toBe(button);

    await act(async () => download.resolve('/home/a/kivo-backup.dump'));
    expect(button.textContent).toBe('Download latest backup');
    expect(button.hasAttribute('aria-disabled')).toBe(false);
    expect(document.activeElement).toBe(button);
    // Once the download is over, the host is no longer asked.
    const asked = host.admin.DownloadBackupProgress.mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(3 * transferProgressEveryMs));
    expect(host.admin.DownloadBackupProgress).toHaveBeenCalledTimes(asked);

    // The person goes to the notice and dismisses it: the focus comes back to the button.
    const notice = screen.getByText('Backup saved to /home/a/kivo-backup.dump.').closest('[role="status"]') as HTMLElement;
    const dismiss = within(notice).getByRole('button', { name: 'Dismiss notification' });
    act(() => dismiss.focus());
    fireEvent.click(dismiss);
    await act(async () => {});
    expect(screen.queryByText('Backup saved to /home/a/kivo-backup.dump.')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('says how much of the backup has gone, then that the service is restoring, and nothing when no file is chosen', async () => {
    vi.useFakeTimers();
    let answer: () => Promise<unknown> = () => Promise.reject('user cancelled');
    const host = installAdminHost({
      RestoreBackup: () => answer(),
      RestoreBackupProgress: vi
        .fn()
        .mockResolvedValueOnce({ Received: 0, Total: 0, Sent: 1_932_097, SendTotal: 10_400_000 })
        .mockResolvedValue({ Received: 0, Total: 0, Sent: 10_400_000, SendTotal: 10_400_000 }),
    });
    show('backups');
    fireEvent.change(screen.getByRole('textbox', { name: 'Type RESTORE to arm the restore button' }), {
      target: { value: 'RESTORE' },
    });
    const button = screen.getByRole('button', { name: 'Select backup and restore' });
    fireEvent.click(button);
    await act(async () => {});
    expect(host.admin.RestoreBackup).toHaveBeenCalledTimes(1);
    expect(button.textContent).toBe('Select backup and restore');
    expect(screen.queryByText(/cancel/i)).toBeNull();
    expect(notifications().childElementCount).toBe(0);

    const restore = deferred<unknown>();
    answer = () => restore.promise;
    fireEvent.click(button);
    expect(button.textContent).toBe('Restoring… (this takes a while)');
    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(button.textContent).toBe('1.9 of 10.4 MB sent');
    await act(() => vi.advanceTimersByTimeAsync(transferProgressEveryMs));
    expect(button.textContent).toBe('Uploaded; the service is restoring…');
    await act(async () => restore.resolve({ SafetySnapshot: 's.dump', Quotations: 1, Revisions: 2 }));
    expect(screen.getByText('Restore complete: 1 quotations, 2 revisions. Everyone has been signed out — sign in again.')).toBeTruthy();
    markEveryoneSignedOut(false);
  });

  it('arms the restore by the typed word and reports the result until the next restore', async () => {
    let answer: () => Promise<unknown> = () => Promise.reject('user cancelled');
    const host = installAdminHost({ RestoreBackup: () => answer() });
    show('backups');
    const word = screen.getByRole('textbox', { name: 'Type RESTORE to arm the restore button' });
    const button = screen.getByRole('button', { name: 'Select backup and restore' });
    fireEvent.change(word, { target: { value: 'RESTOR' } });
    expect(button).toHaveProperty('disabled', true);
    fireEvent.change(word, { target: { value: ' restore ' } });
    expect(button).toHaveProperty('disabled', false);

    fireEvent.click(button);
    await waitFor(() => expect(host.admin.RestoreBackup).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(button.textContent).toBe('Select backup and restore'));
    expect(word).toHaveProperty('value', ' restore ');

    answer = () => Promise.resolve({ SafetySnapshot: 'pre-restore.dump', Quotations: 4, Revisions: 9 });
    fireEvent.click(button);
    await screen.findByText('Restore complete: 4 quotations, 9 revisions. Everyone has been signed out — sign in again.');
    expect(screen.getByText('pre-restore.dump').closest('p')!.textContent).toBe(
      'Restored 4 quotations and 9 revisions. Safety snapshot: pre-restore.dump. Sign in again to continue.',
    );
    expect(word).toHaveProperty('value', '');
    expect(button).toHaveProperty('disabled', true);

    // The restore signed this session out too, so whatever the host answers next is that.
    answer = () => Promise.reject('signed out; sign in again');
    fireEvent.change(word, { target: { value: 'RESTORE' } });
    fireEvent.click(button);
    expect(screen.queryByText(/Safety snapshot/)).toBeNull();
    await waitFor(() => expect(cardLines(signedOutByRestoreText)).toHaveLength(1));
    markEveryoneSignedOut(false);
  });

  it("keeps a refusal on the card after its notice has gone and through a closed file dialog, until the next restore", async () => {
    vi.useFakeTimers();
    // The service words its refusal as a clause; the card and the notice begin it as a sentence.
    const refusal = "The backup ends in the middle of a table's rows (a cut or damaged file); nothing was restored";
    let answer: () => Promise<unknown> = () => Promise.reject("the backup ends in the middle of a table's rows (a cut or damaged file); nothing was restored");
    installAdminHost({
      RestoreBackup: () => answer(),
      RestoreBackupProgress: () => Promise.resolve({ Received: 0, Total: 0, Sent: 0, SendTotal: 0 }),
    });
    show('backups');
    fireEvent.change(screen.getByRole('textbox', { name: 'Type RESTORE to arm the restore button' }), {
      target: { value: 'RESTORE' },
    });
    const button = screen.getByRole('button', { name: 'Select backup and restore' });
    fireEvent.click(button);
    await act(async () => {});
    expect(within(notifications()).getByText(refusal)).toBeTruthy();
    expect(cardLines(refusal)).toHaveLength(1);

    await act(() => vi.advanceTimersByTimeAsync(toastLifetimeMs + 1000));
    expect(within(notifications()).queryByText(refusal)).toBeNull();
    expect(cardLines(refusal)).toHaveLength(1);

    // No file chosen: nothing was tried, and the refusal still stands.
    answer = () => Promise.reject('user cancelled');
    fireEvent.click(button);
    await act(async () => {});
    expect(cardLines(refusal)).toHaveLength(1);

    const restore = deferred<unknown>();
    answer = () => restore.promise;
    fireEvent.click(button);
    expect(screen.queryByText(refusal)).toBeNull();
    // Counts are grouped, on the card and in the notice alike.
    await act(async () => restore.resolve({ SafetySnapshot: 's.dump', Quotations: 100_000, Revisions: 1_234_567 }));
    expect(screen.getByText('s.dump').closest('p')!.textContent).toBe(
      'Restored 100,000 quotations and 1,234,567 revisions. Safety snapshot: s.dump. Sign in again to continue.',
    );
    expect(
      within(notifications()).getByText(
        'Restore complete: 100,000 quotations, 1,234,567 revisions. Everyone has been signed out — sign in again.',
      ),
    ).toBeTruthy();
    expect(screen.queryByText(refusal)).toBeNull();
    markEveryoneSignedOut(false);
  });
});

describe('admin frame', () => {
  it('names the section by its tab and describes it', () => {
    installAdminHost({ DownloadBackup: () => Promise.resolve('') });
    show('backups');
    expect(screen.getByRole('region', { name: 'Backups section' })).toBeTruthy();
    expect(screen.getByText('Download or restore the nightly database backup.')).toBeTruthy();
  });
});
