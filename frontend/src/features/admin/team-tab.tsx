import { useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  CreateUser,
  DecideDeletion,
  DecideEmailChange,
  DeleteUser,
  IssuePasswordReset,
  ListDeletionRequests,
  ListEmailChangeRequests,
  ListUsers,
  SetUserActive,
  SetUserEmail,
  SetUserRole,
} from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { Badge, Button, Card, ListState, Notice, Pulse, SectionHeader, Select, cx, inputClass, useLoadedList, useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import { datePart } from './date-part';
import { typedMatches } from './typed-confirmation';
import { filterUsers, lastLoginText, roleOptions, type Role } from './team';

type User = backend.ManagedUser;

export function TeamTab() {
  const { pushToast } = useToast();
  const { rows: users, loading, loadError, load, reloadQuietly } = useLoadedList<User>(
    ListUsers,
    "We couldn't load users. Try again.",
  );
  const [search, setSearch] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [confirmingActive, setConfirmingActive] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<{ id: number; typed: string } | null>(null);
  const [emailRow, setEmailRow] = useState<{ id: number; draft: string } | null>(null);
  const [emailSaving, setEmailSaving] = useState(false);
  const [invite, setInvite] = useState<{ email: string; code: string } | null>(null);
  const [copied, setCopied] = useState(false);

  const showInvite = (email: string, code: string) => {
    setInvite({ email, code });
    setCopied(false);
  };

  const changeRole = (u: User, role: Role) => {
    if (role === u.Role) return;
    SetUserRole(u.ID, role).then(
      () => {
        pushToast('success', `${u.Email} is now ${role}.`);
        reloadQuietly();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't change the role.")),
    );
  };

  const confirmActive = (u: User) => {
    const activate = !u.IsActive;
    SetUserActive(u.ID, activate).then(
      () => {
        pushToast('success', activate ? `${u.Email} reactivated.` : `${u.Email} deactivated and signed out everywhere.`);
        setConfirmingActive(null);
        reloadQuietly();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't update this account.")),
    );
  };

  const issueInvite = (u: User) => {
    IssuePasswordReset(u.ID).then(
      (code) => {
        showInvite(u.Email, code);
        pushToast('success', `Invite code issued for ${u.Email}.`);
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't issue an invite code.")),
    );
  };

  const saveEmail = (u: User) => {
    if (!emailRow || emailSaving) return;
    setEmailSaving(true);
    SetUserEmail(u.ID, emailRow.draft.trim())
      .then(
        (r) => {
          pushToast('success', `${r.PreviousEmail} is now ${r.Email}. They were signed out everywhere.`);
          setEmailRow(null);
          reloadQuietly();
        },
        (failure) => pushToast('error', errorText(failure, "We couldn't change this email.")),
      )
      .finally(() => setEmailSaving(false));
  };

  const confirmDelete = (u: User) => {
    DeleteUser(u.ID).then(
      (email) => {
        pushToast('success', `Permanently deleted ${email}.`);
        setDeleting(null);
        reloadQuietly();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't delete this account.")),
    );
  };

  const copyInvite = () => {
    if (!invite) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(invite.code))
      .then(
        () => setCopied(true),
        () => setCopied(false),
      );
  };

  const shown = filterUsers(users, search);

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-title font-semibold text-ink-900">Team</h2>
          <p className="mt-1 text-small text-ink-500">
            Who can sign in, what they may do, and when they last worked. Only admins see this page.
          </p>
        </div>
        <Button variant="primary" onClick={() => setFormOpen((open) => !open)} aria-expanded={formOpen}>
          New user
        </Button>
      </div>

      {formOpen && (
        <NewTeamMemberForm
          onDone={(email, code) => {
            setFormOpen(false);
            showInvite(email, code);
            reloadQuietly();
          }}
          onCancel={() => setFormOpen(false)}
        />
      )}

      <input
        type="search"
        aria-label="Search users"
        placeholder="Search name or email…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        className={`${inputClass} max-w-[420px]`}
      />

      {invite && (
        <Notice tone="info">
          <div className="flex flex-wrap items-center gap-2">
            <strong className="font-semibold text-ink-900">Invite code for {invite.email}:</strong>
            <button
              type="button"
              title="Click to copy"
              aria-label={`Copy invite code for ${invite.email}`}
              onClick={copyInvite}
              className="inline-flex items-center gap-1.5 rounded-md border border-rule-strong bg-white px-2 py-0.5 font-mono text-ink-900 hover:border-ink-300"
            >
              <CopyMark />
              {invite.code}
            </button>
            <span>
              {copied ? 'Copied. ' : 'Click the code to copy. '}
              Share it once — a new code replaces this one, and it expires in an hour.
            </span>
            <Button size="xs" variant="ghost" className="ml-auto" onClick={() => setInvite(null)}>
              Dismiss
            </Button>
          </div>
        </Notice>
      )}

      <Card className="overflow-auto">
        <ListState
          compact
          loading={loading}
          error={loadError}
          onRetry={load}
          empty={shown.length === 0}
          loadingLabel="Loading users"
          emptyView={
            <div className="px-6 py-10 text-center">
              <p className="text-body font-medium text-ink-900">No matching accounts</p>
              <p className="mt-1 text-small text-ink-500">
                {users.length === 0 ? 'Create the first team member to get started.' : 'Try a different search.'}
              </p>
            </div>
          }
        >
          <table className="admin-table">
            <thead>
              <tr>
                <th>Account</th>
                <th className="w-40">Role</th>
                <th>Status</th>
                <th>Last login</th>
                <th className="text-right">Actions</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((u) => {
                const deletingThis = deleting?.id === u.ID ? deleting : null;
                const emailThis = emailRow?.id === u.ID ? emailRow : null;
                return (
                  <MemberRows
                    key={u.ID}
                    user={u}
                    confirming={confirmingActive === u.ID}
                    deleting={deletingThis}
                    email={emailThis}
                    emailSaving={emailSaving}
                    onRole={(role) => changeRole(u, role)}
                    onInvite={() => issueInvite(u)}
                    onEmailOpen={() => setEmailRow({ id: u.ID, draft: u.Email ?? '' })}
                    onEmailDraft={(draft) => setEmailRow({ id: u.ID, draft })}
                    onEmailSave={() => saveEmail(u)}
                    onEmailCancel={() => setEmailRow(null)}
                    onDeleteOpen={() => setDeleting({ id: u.ID, typed: '' })}
                    onDeleteTyped={(typed) => setDeleting({ id: u.ID, typed })}
                    onDeleteConfirm={() => confirmDelete(u)}
                    onDeleteKeep={() => setDeleting(null)}
                    onActiveAsk={() => setConfirmingActive(u.ID)}
                    onActiveConfirm={() => confirmActive(u)}
                    onActiveKeep={() => setConfirmingActive(null)}
                  />
                );
              })}
            </tbody>
          </table>
        </ListState>
      </Card>

      <EmailChangeRequestsPanel />
      <DeletionRequestsPanel />
      <p className="text-caption text-ink-400">
        Deactivating signs the person out on their device within about a minute. Role and status changes take effect on their
        next action. Deletion is permanent and only offered for deactivated accounts. Changing an email signs that person out
        everywhere at once.
      </p>
    </div>
  );
}

function CopyMark() {
  return (
    <svg aria-hidden="true" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.5A1.5 1.5 0 0 0 9 1.5H3A1.5 1.5 0 0 0 1.5 3v6A1.5 1.5 0 0 0 3 10.5h.5" />
    </svg>
  );
}

interface MemberRowsProps {
  user: User;
  confirming: boolean;
  deleting: { typed: string } | null;
  email: { draft: string } | null;
  emailSaving: boolean;
  onRole: (role: Role) => void;
  onInvite: () => void;
  onEmailOpen: () => void;
  onEmailDraft: (draft: string) => void;
  onEmailSave: () => void;
  onEmailCancel: () => void;
  onDeleteOpen: () => void;
  onDeleteTyped: (typed: string) => void;
  onDeleteConfirm: () => void;
  onDeleteKeep: () => void;
  onActiveAsk: () => void;
  onActiveConfirm: () => void;
  onActiveKeep: () => void;
}

function MemberRows({ user: u, confirming, deleting, email, emailSaving, ...on }: MemberRowsProps) {
  const isAdmin = u.Role === 'admin';
  const activeWord = u.IsActive ? 'Deactivate' : 'Reactivate';
  return (
    <>
      <tr>
        <td>
          <div className="font-medium text-ink-900">{u.DisplayName}</div>
          <div className="text-small text-ink-500">{u.Email}</div>
          {u.MustChangePassword && (
            <div className="mt-1">
              <Badge tone="internal">Must set password</Badge>
            </div>
          )}
        </td>
        <td>
          <div className="flex items-center gap-2">
            <span aria-hidden="true" className={cx('h-2 w-2 shrink-0 rounded-full', isAdmin ? 'bg-accent-500' : 'bg-ink-200')} />
            <Select<Role>
              value={(u.Role ?? 'staff') as Role}
              options={roleOptions}
              onChange={on.onRole}
              ariaLabel={`Role for ${u.Email}`}
              className="py-1"
            />
          </div>
        </td>
        <td>{u.IsActive ? <Badge tone="success">Active</Badge> : <Badge>Off</Badge>}</td>
        <td className="tnum text-small text-ink-600">{lastLoginText(u.LastLoginAt)}</td>
        <td>
          <div className="flex flex-wrap justify-end gap-1">
            <Button size="xs" variant="ghost" onClick={on.onInvite}>
              Invite code
            </Button>
            <Button size="xs" variant="ghost" aria-label={`Change email for ${u.Email}`} onClick={on.onEmailOpen}>
              Email
            </Button>
            {!u.IsActive && !deleting && (
              <Button size="xs" variant="ghost" aria-label={`Permanently delete ${u.Email}`} onClick={on.onDeleteOpen}>
                Delete
              </Button>
            )}
            {confirming ? (
              <>
                <Button size="xs" variant="danger" onClick={on.onActiveConfirm}>
                  Confirm
                </Button>
                <Button size="xs" variant="ghost" onClick={on.onActiveKeep}>
                  Keep
                </Button>
              </>
            ) : (
              <Button size="xs" variant="ghost" aria-label={`${activeWord} ${u.Email}`} onClick={on.onActiveAsk}>
                {activeWord}
              </Button>
            )}
          </div>
        </td>
      </tr>
      {email && (
        <tr className="admin-row-open">
          <td colSpan={5}>
            <p className="text-small text-ink-700">
              Change the login email for <strong>{u.DisplayName}</strong>. They are signed out everywhere immediately.
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <input
                type="email"
                className={`${inputClass} max-w-[420px]`}
                autoComplete="off"
                placeholder="name@company.co.id"
                aria-label={`New email for ${u.DisplayName}`}
                value={email.draft}
                onChange={(e) => on.onEmailDraft(e.target.value)}
              />
              <Button size="sm" variant="primary" disabled={emailSaving || email.draft.trim() === ''} onClick={on.onEmailSave}>
                {emailSaving ? 'Saving…' : 'Save email'}
              </Button>
              <Button size="sm" variant="ghost" onClick={on.onEmailCancel}>
                Cancel
              </Button>
            </div>
          </td>
        </tr>
      )}
      {deleting && (
        <tr className="admin-row-danger">
          <td colSpan={5}>
            <p className="text-small text-danger-700">
              Permanently delete <strong>{u.Email}</strong>? Their sessions and codes go with the account; audit entries stay but
              lose the name. Type the email to confirm.
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <input
                className={`${inputClass} max-w-[420px]`}
                autoComplete="off"
                placeholder={u.Email}
                aria-label={`Type ${u.Email} to confirm deletion`}
                value={deleting.typed}
                onChange={(e) => on.onDeleteTyped(e.target.value)}
              />
              <Button size="sm" variant="danger" disabled={!typedMatches(deleting.typed, u.Email ?? '')} onClick={on.onDeleteConfirm}>
                Delete forever
              </Button>
              <Button size="sm" variant="ghost" onClick={on.onDeleteKeep}>
                Keep
              </Button>
            </div>
          </td>
        </tr>
      )}
    </>
  );
}

export function NewTeamMemberForm({ onDone, onCancel }: { onDone: (email: string, code: string) => void; onCancel: () => void }) {
  const { pushToast } = useToast();
  const [email, setEmail] = useState('');
  const [name, setName] = useState('');
  const [role, setRole] = useState<Role>('staff');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setSubmitting(true);
    setError('');
    try {
      const created = await CreateUser(email.trim(), name.trim(), role);
      // The account exists from here on; if the code fails, "Invite code" on its row issues one.
      const code = await IssuePasswordReset(created.ID);
      pushToast('success', `Account created for ${created.Email}.`);
      onDone(created.Email, code);
    } catch (failure) {
      setError(errorText(failure, "We couldn't create this account."));
    } finally {
      running.current = false;
      setSubmitting(false);
    }
  };

  return (
    <Card className="p-5">
      <SectionHeader title="New team member" />
      <form onSubmit={submit} className="flex flex-col gap-3">
        {error && <Notice tone="danger">{error}</Notice>}
        <div className="grid gap-3 sm:grid-cols-3">
          <label className="flex flex-col gap-1 text-small text-ink-700">
            Email
            <input
              type="email"
              required
              autoFocus
              className={inputClass}
              placeholder="name@company.co.id"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <label className="flex flex-col gap-1 text-small text-ink-700">
            Display name
            <input required className={inputClass} placeholder="Full name" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <div className="flex flex-col gap-1 text-small text-ink-700">
            <span aria-hidden="true">Role</span>
            <Select<Role>
              value={role}
              ariaLabel="Role"
              onChange={setRole}
              options={[
                { value: 'staff', label: 'Staff — quotations only' },
                { value: 'admin', label: 'Admin — full access' },
              ]}
            />
          </div>
        </div>
        <div className="flex gap-2">
          <Button type="submit" variant="primary" disabled={submitting}>
            {submitting ? 'Creating…' : 'Create account'}
          </Button>
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
        </div>
        <p className="text-caption text-ink-400">
          The account starts locked without a password. Share the invite code once — it expires in an hour and can only be used a
          single time.
        </p>
      </form>
    </Card>
  );
}

interface RequestRow {
  ID: number;
  DisplayName: string;
  RequestedAt: string;
}

function RequestsPanel<R extends RequestRow>({
  title,
  hint,
  list,
  loadFailure,
  describe,
  approveVariant,
  decide,
  decidedText,
}: {
  title: string;
  hint: string;
  list: () => Promise<R[]>;
  loadFailure: string;
  describe: (r: R) => ReactNode;
  approveVariant: 'primary' | 'danger';
  decide: (id: number, approve: boolean) => Promise<void>;
  decidedText: (r: R, approve: boolean) => string;
}) {
  const { pushToast } = useToast();
  const { rows, loading, load } = useLoadedList<R>(list, loadFailure);

  const onDecide = (r: R, approve: boolean) => {
    decide(r.ID, approve).then(
      () => {
        pushToast('success', decidedText(r, approve));
        load();
      },
      (failure) => pushToast('error', errorText(failure, "We couldn't decide this request.")),
    );
  };

  return (
    <Card className="p-5">
      <SectionHeader title={title} />
      <p className="-mt-1 mb-3 text-small text-ink-500">{hint}</p>
      {loading ? (
        <Pulse label="Loading requests" className="h-12" />
      ) : rows.length === 0 ? (
        <p className="text-small text-ink-500">No pending requests.</p>
      ) : (
        <ul className="admin-list text-body">
          {rows.map((r) => (
            <li key={r.ID} className="flex flex-wrap items-center gap-3 py-3">
              <div className="min-w-0 flex-1">
                <div className="font-medium text-ink-900">{r.DisplayName}</div>
                <div className="text-small text-ink-500">
                  {describe(r)} · requested {datePart(r.RequestedAt)}
                </div>
              </div>
              <Badge tone="accent">Pending</Badge>
              <Button size="xs" variant={approveVariant} onClick={() => onDecide(r, true)}>
                Approve
              </Button>
              <Button size="xs" onClick={() => onDecide(r, false)}>
                Reject
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function EmailChangeRequestsPanel() {
  return (
    <RequestsPanel<backend.EmailChangeRow>
      title="Email change requests"
      hint="Approving flips the login email at once and signs them out everywhere. Nothing changes until you approve."
      list={ListEmailChangeRequests}
      loadFailure="We couldn't load email change requests."
      describe={(r) => (
        <>
          {r.Email} → <strong className="font-medium text-ink-800">{r.ProposedEmail}</strong>
        </>
      )}
      approveVariant="primary"
      decide={DecideEmailChange}
      decidedText={(r, approve) =>
        approve ? `${r.Email} is now ${r.ProposedEmail}. They were signed out everywhere.` : `Email change for ${r.DisplayName} rejected.`
      }
    />
  );
}

export function DeletionRequestsPanel() {
  return (
    <RequestsPanel<backend.DeletionRequest>
      title="Deletion requests"
      hint="Approving deactivates the account and signs them out everywhere within about a minute. Records are kept; nothing is purged."
      list={ListDeletionRequests}
      loadFailure="We couldn't load deletion requests."
      describe={(r) => r.Email}
      approveVariant="danger"
      decide={DecideDeletion}
      decidedText={(_r, approve) => (approve ? "Approved. They'll be signed out within a minute." : 'Request rejected.')}
    />
  );
}
