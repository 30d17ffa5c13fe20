import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components';
import { TeamTab } from './team-tab';
import { installAdminHost } from '../../testing/admin-host';
import { eveningCompanyDay, eveningUTC, useEveningClock } from '../../testing/evening-clock';

const users = [
  { ID: 1, Email: 'rina@kivo.id', DisplayName: 'Rina', Role: 'admin', LastLoginAt: '2025-03-14T08:00:00Z', IsActive: true },
  { ID: 2, Email: 'old@kivo.id', DisplayName: 'Old Staff', Role: 'staff', LastLoginAt: '', IsActive: false },
];

const base = {
  ListUsers: () => Promise.resolve(users),
  ListEmailChangeRequests: () => Promise.resolve([]),
  ListDeletionRequests: () => Promise.resolve([]),
};

const show = () =>
  render(
    <ToastProvider>
      <TeamTab />
    </ToastProvider>,
  );

const chooseRole = (email: string, label: string) => {
  fireEvent.click(screen.getByRole('combobox', { name: `Role for ${email}` }));
  fireEvent.click(screen.getByRole('option', { name: label }));
};

describe('team tab', () => {
  it('changes a role only when a different one is chosen', async () => {
    const host = installAdminHost({ ...base, SetUserRole: () => Promise.resolve() });
    show();
    await screen.findByText('rina@kivo.id');
    chooseRole('rina@kivo.id', 'Admin');
    expect(host.admin.SetUserRole).not.toHaveBeenCalled();
    chooseRole('rina@kivo.id', 'Staff');
    await screen.findByText('rina@kivo.id is now staff.');
    expect(host.admin.SetUserRole).toHaveBeenCalledWith(1, 'staff');
  });

  it('asks before deactivating, and offers deletion only for inactive members', async () => {
    const host = installAdminHost({ ...base, SetUserActive: () => Promise.reject('') });
    show();
    await screen.findByText('rina@kivo.id');
    expect(screen.queryByRole('button', { name: 'Permanently delete rina@kivo.id' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Permanently delete old@kivo.id' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Deactivate rina@kivo.id' }));
    expect(host.admin.SetUserActive).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await screen.findByText("We couldn't update this account.");
    expect(host.admin.SetUserActive).toHaveBeenCalledWith(1, false);
    // A failure leaves the confirmation open.
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
  });

  it('deletes an inactive member once the e-mail is typed in any case', async () => {
    const host = installAdminHost({ ...base, DeleteUser: () => Promise.resolve('old@kivo.id') });
    show();
    fireEvent.click(await screen.findByRole('button', { name: 'Permanently delete old@kivo.id' }));
    const confirm = screen.getByRole('button', { name: 'Delete forever' });
    expect(confirm).toHaveProperty('disabled', true);
    fireEvent.change(screen.getByRole('textbox', { name: 'Type old@kivo.id to confirm deletion' }), { target: { value: ' OLD@Kivo.ID ' } });
    fireEvent.click(confirm);
    await screen.findByText('Permanently deleted old@kivo.id.');
    expect(host.admin.DeleteUser).toHaveBeenCalledWith(2);
  });

  it('shows a fresh invite code, copies it, and a newer code clears "Copied."', async () => {
    const codes = ['AAA-111', 'BBB-222'];
    installAdminHost({ ...base, IssuePasswordReset: () => Promise.resolve(codes.shift()) });
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    show();
    await screen.findByText('rina@kivo.id');
    fireEvent.click(screen.getAllByRole('button', { name: 'Invite code' })[0]);
    fireEvent.click(await screen.findByRole('button', { name: 'Copy invite code for rina@kivo.id' }));
    await screen.findByText(/Copied\./);
    expect(writeText).toHaveBeenCalledWith('AAA-111');
    fireEvent.click(screen.getAllByRole('button', { name: 'Invite code' })[0]);
    await screen.findByText('BBB-222');
    expect(screen.queryByText(/Copied\./)).toBeNull();
    expect(screen.queryByText('AAA-111')).toBeNull();
  });

  it('keeps the new-member form open when the invite step fails after the account was made', async () => {
    const host = installAdminHost({
      ...base,
      CreateUser: (email: string, name: string, role: string) => Promise.resolve({ ID: 9, Email: email, DisplayName: name, Role: role }),
      IssuePasswordReset: () => Promise.reject('invite service down'),
    });
    show();
    await screen.findByText('rina@kivo.id');
    fireEvent.click(screen.getByRole('button', { name: 'New user' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Email' }), { target: { value: ' new@kivo.id ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Display name' }), { target: { value: 'New One' } });
    fireEvent.submit(screen.getByRole('button', { name: 'Create account' }).closest('form')!);
    await screen.findByText('Invite service down');
    expect(host.admin.CreateUser).toHaveBeenCalledWith('new@kivo.id', 'New One', 'staff');
    expect(host.admin.IssuePasswordReset).toHaveBeenCalledWith(9);
    expect(screen.queryByText(/Account created/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Create account' })).toBeTruthy();
  });

  it('decides a request and reloads only its panel', async () => {
    const host = installAdminHost({
      ...base,
      ListEmailChangeRequests: () =>
        Promise.resolve([{ ID: 5, Email: 'a@kivo.id', DisplayName: 'Ana', ProposedEmail: 'ana@kivo.id', RequestedAt: '2025-03-01T00:00:00Z' }]),
      DecideEmailChange: () => Promise.resolve(),
    });
    show();
    const panel = (await screen.findByText('Ana')).closest('li')!;
    expect(panel.textContent).toContain('requested 2025-03-01');
    fireEvent.click(within(panel).getByRole('button', { name: 'Approve' }));
    await screen.findByText('a@kivo.id is now ana@kivo.id. They were signed out everywhere.');
    expect(host.admin.DecideEmailChange).toHaveBeenCalledWith(5, true);
    await waitFor(() => expect(host.admin.ListEmailChangeRequests).toHaveBeenCalledTimes(2));
    expect(host.admin.ListUsers).toHaveBeenCalledTimes(1);
  });
});

describe('team tab with many members', () => {
  const many = Array.from({ length: 5_000 }, (_, i) => ({
    ID: i + 1,
    Email: `member${i + 1}@kivo.id`,
    DisplayName: `Member ${i + 1}`,
    Role: 'staff',
    LastLoginAt: '',
    IsActive: i % 2 === 0,
  }));

  it('draws only a window of the members; rows opened under one count in every row\'s place', async () => {
    installAdminHost({ ...base, ListUsers: () => Promise.resolve(many) });
    show();
    await screen.findByText('member1@kivo.id');
    const table = screen.getByRole('grid');
    const places = () =>
      within(table)
        .getAllByRole('row')
        .filter((r) => r.hasAttribute('data-window-item'))
        .map((r) => Number(r.getAttribute('aria-rowindex')));
    expect(table.getAttribute('aria-rowcount')).toBe('5001');
    expect(places().length).toBeLessThan(100);
    expect(screen.queryByText('member4000@kivo.id')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Change email for member2@kivo.id' }));
    fireEvent.click(screen.getByRole('button', { name: 'Permanently delete member2@kivo.id' }));
    expect(table.getAttribute('aria-rowcount')).toBe('5003');
    const drawn = places();
    expect(drawn).toEqual(drawn.map((_, i) => i + 2));
  });
});

describe('team dates at 20:30 UTC', () => {
  useEveningClock();

  it('show the company day of a sign-in and of a request', async () => {
    installAdminHost({
      ...base,
      ListUsers: () => Promise.resolve([{ ...users[0], LastLoginAt: eveningUTC }]),
      ListDeletionRequests: () =>
        Promise.resolve([{ ID: 6, Email: 'rina@kivo.id', DisplayName: 'Rina Asked', Status: 'pending', RequestedAt: eveningUTC }]),
    });
    show();
    const row = (await screen.findByText('rina@kivo.id', { selector: 'td *, td' })).closest('tr')!;
    expect(row.textContent).toContain(eveningCompanyDay);
    const request = (await screen.findByText('Rina Asked')).closest('li')!;
    expect(request.textContent).toContain(`requested ${eveningCompanyDay}`);
  });
});
