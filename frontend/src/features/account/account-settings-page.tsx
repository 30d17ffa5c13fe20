import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { SetUserEmail } from '../../bindings/admin-api';
import {
  ChangePassword,
  LogoutEverywhere,
  MyEmailChangeRequests,
  RequestDeletion,
  RequestEmailChange,
  UpdateProfile,
} from '../../bindings/auth-api';
import type { backend } from '../../bindings/models';
import { PickDirectory } from '../../bindings/quotation';
import { BrowserOpenURL } from '../../bindings/runtime';
import { CheckForUpdates, Version } from '../../bindings/update-api';
import { Badge, Button, Card, Notice, SectionHeader, Tabs, cx, inputClass, tabId, tabPanelId, useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import {
  avatarInitials,
  avatarProblem,
  avatarTypes,
  emailRequestBadge,
  exportDirKey,
  profileNameToSend,
  splitImageDataURL,
  updateCheckFailureText,
  updateStatusText,
} from './account-settings';
import { ShortcutEditor } from './shortcut-editor';

export interface AccountSettingsPageProps {
  isAdmin: boolean;
  user: backend.AuthUserDTO;
  onProfileChanged: (user: backend.AuthUserDTO) => void;
}

type Tab = 'general' | 'keyboard';
const tabs = [
  { id: 'general', label: 'General' },
  { id: 'keyboard', label: 'Keyboard' },
];

// Host calls are made through this so a call that throws at once fails like one that rejects.
function call<T>(run: () => Promise<T>): Promise<T> {
  return Promise.resolve().then(run);
}

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-small font-medium text-ink-800">
        {label}
      </label>
      {children}
    </div>
  );
}

function SettingsSection({ title, className, children }: { title: string; className?: string; children: ReactNode }) {
  return (
    <Card className={cx('flex flex-col gap-4 p-6', className)}>
      <SectionHeader title={title} />
      {children}
    </Card>
  );
}

function Footnote({ children }: { children: ReactNode }) {
  return <p className="text-caption text-ink-500">{children}</p>;
}

/** Asks once more before an action that cannot be taken back from here. */
function Confirm({
  question,
  confirmLabel,
  cancelLabel,
  busy,
  onConfirm,
  onCancel,
}: {
  question: string;
  confirmLabel: string;
  cancelLabel: string;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <div className="flex flex-col gap-3 rounded-lg border border-danger-200 bg-danger-50 p-4">
      <p className="text-small text-danger-800">{question}</p>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="danger" disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </Button>
        <Button size="sm" variant="ghost" onClick={onCancel}>
          {cancelLabel}
        </Button>
      </div>
    </div>
  );
}

function readAsDataURL(file: File): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function ProfileCard({ user, onProfileChanged }: Pick<AccountSettingsPageProps, 'user' | 'onProfileChanged'>) {
  const { pushToast } = useToast();
  const [name, setName] = useState(user.DisplayName ?? '');
  const [pending, setPending] = useState<{ mime: string; base64: string } | null>(null);
  const [preview, setPreview] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const fileRef = useRef<HTMLInputElement>(null);
  const picture = preview || user.AvatarURL || '';

  const choose = async (file: File | undefined) => {
    setError('');
    setPending(null);
    setPreview('');
    if (!file) return;
    const problem = avatarProblem(file);
    if (problem) {
      setError(problem);
      return;
    }
    let parts: { mime: string; base64: string } | null = null;
    let url: unknown;
    try {
      url = await readAsDataURL(file);
      parts = splitImageDataURL(url);
    } catch {
      parts = null;
    }
    if (parts === null) {
      setError("We couldn't read that file.");
      return;
    }
    setPreview(url as string);
    setPending(parts);
  };

  const fail = (failure: unknown, fallback: string) => {
    const text = errorText(failure, fallback);
    setError(text);
    pushToast('error', text);
  };

  const remove = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      await call(() => UpdateProfile('', '', '', true));
      onProfileChanged({ ...user, AvatarURL: '' });
      setPending(null);
      setPreview('');
      pushToast('success', 'Profile picture removed.');
    } catch (failure) {
      fail(failure, "We couldn't remove your picture.");
    } finally {
      setBusy(false);
    }
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const updated = await call(() =>
        UpdateProfile(profileNameToSend(name, user.DisplayName ?? ''), pending?.base64 ?? '', pending?.mime ?? '', false),
      );
      onProfileChanged(updated);
      setName(updated.DisplayName ?? '');
      setPending(null);
      setPreview('');
      pushToast('success', 'Profile updated.');
    } catch (failure) {
      fail(failure, "We couldn't update your profile.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title="Profile">
      {error && <Notice tone="danger">{error}</Notice>}
      <form className="flex flex-col gap-4" onSubmit={save}>
        <div className="flex items-center gap-4">
          {picture ? (
            <img src={picture} alt="Profile picture" className="h-20 w-20 shrink-0 rounded-full object-cover" />
          ) : (
            <div
              aria-hidden="true"
              className="flex h-20 w-20 shrink-0 items-center justify-center rounded-full bg-accent-100 text-lead font-semibold text-accent-800"
            >
              {avatarInitials(user.DisplayName)}
            </div>
          )}
          <div className="flex flex-wrap gap-2">
            <input
              ref={fileRef}
              type="file"
              hidden
              accept={avatarTypes.join(',')}
              aria-label="Picture file"
              onChange={(e) => {
                void choose(e.target.files?.[0]);
                e.target.value = '';
              }}
            />
            <Button size="sm" onClick={() => fileRef.current?.click()}>
              Choose picture
            </Button>
            {picture && (
              <Button size="sm" variant="ghost" disabled={busy} onClick={() => void remove()}>
                Remove
              </Button>
            )}
          </div>
        </div>
        <Field id="account-display-name" label="Display name">
          <input
            id="account-display-name"
            type="text"
            maxLength={80}
            placeholder="How your name appears"
            value={name}
            onChange={(e) => setName(e.target.value)}
            className={inputClass}
          />
        </Field>
        <div>
          <Button type="submit" variant="primary" size="sm" disabled={busy}>
            {busy ? 'Saving…' : 'Save profile'}
          </Button>
        </div>
      </form>
      <Footnote>Pictures must be PNG, JPEG, GIF, or WebP, under 512KB and 1024px per side.</Footnote>
    </SettingsSection>
  );
}

function AdminEmailCard({ user }: { user: backend.AuthUserDTO }) {
  const { pushToast } = useToast();
  const [email, setEmail] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const next = email.trim();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (next === '') return;
    setError('');
    setConfirming(true);
  };

  const change = async () => {
    if (busy || next === '') return;
    setBusy(true);
    try {
      const result = await call(() => SetUserEmail(user.ID, next));
      setEmail('');
      setConfirming(false);
      setError('');
      pushToast(
        'success',
        `Sign-in email is now ${result?.Email ?? next}. All sessions ended — sign in again with the new address.`,
      );
    } catch (failure) {
      const text = errorText(failure, "We couldn't change this email.");
      setError(text);
      pushToast('error', text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title="Email address">
      <p className="text-small text-ink-700">
        Signed in as {user.Email}. As an admin you can change it immediately — every session, including this one, ends
        at once.
      </p>
      {confirming ? (
        <div className="flex flex-col gap-3">
          {error && <Notice tone="danger">{error}</Notice>}
          <Notice tone="danger">
            Change the sign-in email from {user.Email} to {next}? All sessions end immediately, including this one.
          </Notice>
          <div className="flex flex-wrap gap-2">
            <Button size="sm" variant="danger" disabled={busy} onClick={() => void change()}>
              {busy ? 'Changing…' : 'Change email now'}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setConfirming(false)}>
              Back
            </Button>
          </div>
        </div>
      ) : (
        <form className="flex flex-col gap-3" onSubmit={submit}>
          <Field id="account-new-email" label="New email">
            <input
              id="account-new-email"
              type="email"
              required
              autoComplete="email"
              placeholder="name@company.co.id"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              className={inputClass}
            />
          </Field>
          <div>
            <Button type="submit" variant="primary" size="sm" disabled={next === ''}>
              Change email
            </Button>
          </div>
        </form>
      )}
    </SettingsSection>
  );
}

function StaffEmailCard({ user }: { user: backend.AuthUserDTO }) {
  const { pushToast } = useToast();
  const [email, setEmail] = useState('');
  const [requests, setRequests] = useState<backend.EmailChangeRequest[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const pending = requests.some((r) => r.Status === 'pending');
  const next = email.trim();

  const load = () => {
    call(() => MyEmailChangeRequests()).then(
      (rows) => setRequests(rows ?? []),
      () => setRequests([]),
    );
  };
  useEffect(load, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || next === '') return;
    setBusy(true);
    setError('');
    try {
      await call(() => RequestEmailChange(next));
      setEmail('');
      pushToast('success', 'Request sent. An admin must approve it before anything changes.');
      load();
    } catch (failure) {
      const text = errorText(failure, "We couldn't send your request.");
      setError(text);
      pushToast('error', text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection title="Email address">
      {error && <Notice tone="danger">{error}</Notice>}
      <p className="text-small text-ink-700">
        Signed in as {user.Email}. Changing it needs an admin's approval — you stay signed in until then.
      </p>
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
        <Field id="account-proposed-email" label="Proposed email">
          <input
            id="account-proposed-email"
            type="email"
            required
            disabled={pending}
            autoComplete="email"
            placeholder="name@company.co.id"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            className={inputClass}
          />
        </Field>
        <div>
          <Button type="submit" size="sm" disabled={busy || next === '' || pending}>
            {busy ? 'Sending…' : pending ? 'Request pending' : 'Request email change'}
          </Button>
        </div>
      </form>
      {requests.length > 0 && (
        <ul className="flex flex-col gap-2" aria-label="Your email change requests">
          {requests.map((r) => {
            const badge = emailRequestBadge(r.Status);
            return (
              <li key={r.ID} className="flex items-center justify-between gap-3 text-small text-ink-800">
                <span className="min-w-0 truncate">{r.ProposedEmail}</span>
                <Badge tone={badge.tone}>{badge.label}</Badge>
              </li>
            );
          })}
        </ul>
      )}
    </SettingsSection>
  );
}

function PasswordCard() {
  const { pushToast } = useToast();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (next !== again) {
      setError('The new passwords do not match.');
      return;
    }
    setBusy(true);
    setError('');
    try {
      await call(() => ChangePassword(current, next));
      setCurrent('');
      setNext('');
      setAgain('');
      pushToast('success', 'Password changed. Other devices were signed out.');
    } catch (failure) {
      const text = errorText(failure, "We couldn't change your password.");
      setError(text);
      pushToast('error', text);
    } finally {
      setBusy(false);
    }
  };

  const password = (id: string, label: string, value: string, set: (v: string) => void, extra: object) => (
    <Field id={id} label={label}>
      <input
        id={id}
        type="password"
        value={value}
        onChange={(e) => set(e.target.value)}
        className={inputClass}
        {...extra}
      />
    </Field>
  );

  return (
    <SettingsSection title="Password">
      {error && <Notice tone="danger">{error}</Notice>}
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
        {password('account-current-password', 'Current password', current, setCurrent, {
          autoComplete: 'current-password',
          placeholder: 'Required unless this is your first setup',
        })}
        {password('account-new-password', 'New password', next, setNext, {
          autoComplete: 'new-password',
          required: true,
          minLength: 10,
          placeholder: 'At least 10 characters',
        })}
        {password('account-confirm-password', 'Confirm new password', again, setAgain, {
          autoComplete: 'new-password',
          required: true,
          placeholder: 'Repeat it',
        })}
        <div>
          <Button type="submit" variant="primary" size="sm" disabled={busy}>
            {busy ? 'Changing…' : 'Change password'}
          </Button>
        </div>
      </form>
    </SettingsSection>
  );
}

function SessionsCard() {
  const { pushToast } = useToast();
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const signOutEverywhere = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      await call(() => LogoutEverywhere());
      pushToast('success', 'Signed out everywhere. Sign in again to continue.');
    } catch (failure) {
      const text = errorText(failure, "We couldn't sign out everywhere.");
      setError(text);
      pushToast('error', text);
    } finally {
      setBusy(false);
      setConfirming(false);
    }
  };

  return (
    <SettingsSection title="Sessions">
      {error && <Notice tone="danger">{error}</Notice>}
      <p className="text-small text-ink-700">
        Ends every session for this account on all devices, including this one. You will be asked to sign in again.
      </p>
      {confirming ? (
        <Confirm
          question="Sign out everywhere, including here?"
          confirmLabel="Sign out everywhere"
          cancelLabel="Keep me signed in"
          busy={busy}
          onConfirm={() => void signOutEverywhere()}
          onCancel={() => setConfirming(false)}
        />
      ) : (
        <div>
          <Button size="sm" onClick={() => setConfirming(true)}>
            Sign out everywhere
          </Button>
        </div>
      )}
    </SettingsSection>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between gap-3 border-t border-rule py-2 text-small first:border-t-0">
      <dt className="text-ink-500">{label}</dt>
      <dd className="text-right text-ink-900">{children}</dd>
    </div>
  );
}

function UpdatesCard() {
  const { pushToast } = useToast();
  const [version, setVersion] = useState('');
  const [result, setResult] = useState<backend.UpdateInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    let live = true;
    call(() => Version()).then(
      (v) => live && setVersion(v ?? ''),
      () => live && setVersion(''),
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const info = await call(() => CheckForUpdates());
      setResult(info);
      if (info?.Current) setVersion(info.Current);
      if (!info?.UpdateAvailable) pushToast('success', "You're on the latest version.");
    } catch (failure) {
      setError(updateCheckFailureText(errorText(failure, "We couldn't check for updates.")));
    } finally {
      setBusy(false);
    }
  };

  const download = result?.UpdateAvailable
    ? result.DownloadURL
      ? { label: 'Download update', url: result.DownloadURL }
      : result.NotesURL
        ? { label: "See what's new", url: result.NotesURL }
        : null
    : null;

  return (
    <SettingsSection title="App updates">
      {error && <Notice tone="danger">{error}</Notice>}
      <dl>
        <Row label="Current version">{version || 'dev'}</Row>
        {result && (
          <>
            <Row label="Latest version">{result.Latest || 'unknown'}</Row>
            <Row label="Status">{updateStatusText(result)}</Row>
          </>
        )}
      </dl>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={busy} onClick={() => void check()}>
          {busy ? 'Checking…' : result ? 'Check again' : 'Check for updates'}
        </Button>
        {download && (
          <Button size="sm" variant="primary" onClick={() => BrowserOpenURL(download.url)}>
            {download.label}
          </Button>
        )}
      </div>
      <Footnote>Kivo checks once per launch. Download the installer for your system — it handles the rest.</Footnote>
    </SettingsSection>
  );
}

function readExportDir(): string {
  try {
    return window.localStorage.getItem(exportDirKey) ?? '';
  } catch {
    return '';
  }
}

function ExportFolderCard() {
  const { pushToast } = useToast();
  const [folder, setFolder] = useState(readExportDir);
  const [browsing, setBrowsing] = useState(false);

  const browse = async () => {
    if (browsing) return;
    setBrowsing(true);
    try {
      const chosen = await call(() => PickDirectory());
      if (chosen) setFolder(chosen);
    } catch {
      // A cancelled dialog answers as a failure too; the field simply stays as it was.
    } finally {
      setBrowsing(false);
    }
  };

  const save = () => {
    const value = folder.trim();
    try {
      if (value === '') window.localStorage.removeItem(exportDirKey);
      else window.localStorage.setItem(exportDirKey, value);
    } catch {
      pushToast('error', "We couldn't save this setting on this device.");
      return;
    }
    pushToast('success', value === '' ? 'Export folder cleared.' : 'Export folder saved.');
  };

  return (
    <SettingsSection title="Export folder">
      <p className="text-small text-ink-700">
        The starting folder of the export save dialog. Leave empty to use the system default.
      </p>
      <input
        type="text"
        aria-label="Default export folder"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        placeholder="/Users/you/Documents/Quotations"
        value={folder}
        onChange={(e) => setFolder(e.target.value)}
        className={cx(inputClass, 'font-mono text-small')}
      />
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={browsing} onClick={() => void browse()}>
          {browsing ? 'Browsing…' : 'Browse…'}
        </Button>
        <Button size="sm" variant="primary" onClick={save}>
          Save folder
        </Button>
        {folder !== '' && (
          <Button size="sm" variant="ghost" onClick={() => setFolder('')}>
            Clear
          </Button>
        )}
      </div>
      <Footnote>
        Stored on this device only. Exports still ask where to save every time; a missing folder falls back to the system
        default.
      </Footnote>
    </SettingsSection>
  );
}

function DeleteAccountCard() {
  const { pushToast } = useToast();
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [requested, setRequested] = useState(false);
  const [error, setError] = useState('');

  const request = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      await call(() => RequestDeletion(true));
      setRequested(true);
      pushToast('success', 'Deletion requested. An admin must approve it.');
    } catch (failure) {
      const text = errorText(failure, "We couldn't record your request.");
      setError(text);
      pushToast('error', text);
    } finally {
      setBusy(false);
      setConfirming(false);
    }
  };

  return (
    <SettingsSection title="Delete account" className="col-span-full border-danger-200">
      {requested ? (
        <Notice tone="info">
          Your request is pending. An admin must approve it; your quotations and history stay intact either way.
        </Notice>
      ) : (
        <>
          {error && <Notice tone="danger">{error}</Notice>}
          <p className="text-small text-ink-700">
            Request deletion of your account. An admin reviews and approves it — nothing is deleted automatically, and
            your past quotations are kept for the archive.
          </p>
          {confirming ? (
            <Confirm
              question="Ask an admin to delete your account?"
              confirmLabel="Request deletion"
              cancelLabel="Keep account"
              busy={busy}
              onConfirm={() => void request()}
              onCancel={() => setConfirming(false)}
            />
          ) : (
            <div>
              <Button size="sm" variant="danger" onClick={() => setConfirming(true)}>
                Request account deletion
              </Button>
            </div>
          )}
        </>
      )}
    </SettingsSection>
  );
}

/** The signed-in user's own account, and the keyboard shortcuts of this device. */
export function AccountSettingsPage({ isAdmin, user, onProfileChanged }: AccountSettingsPageProps) {
  const [tab, setTab] = useState<Tab>('general');
  return (
    <section className="flex flex-col gap-5">
      <div className="flex flex-wrap items-end justify-between gap-4">
        <div>
          <h2 className="text-title font-semibold text-ink-900">Account settings</h2>
          <p className="mt-1 text-small text-ink-500">
            {tab === 'keyboard'
              ? 'Your keyboard shortcuts. Stored on this device, editable anytime.'
              : 'Your own account. Company settings live on the Admin Dashboard.'}
          </p>
        </div>
        <Tabs items={tabs} active={tab} onSelect={(id) => setTab(id as Tab)} label="Account sections" idPrefix="account" />
      </div>
      <div role="tabpanel" id={tabPanelId('account', tab)} aria-labelledby={tabId('account', tab)}>
        {tab === 'keyboard' ? (
          <ShortcutEditor />
        ) : (
          <div className="grid items-start gap-5 lg:grid-cols-2 xl:grid-cols-3">
            <ProfileCard user={user} onProfileChanged={onProfileChanged} />
            {isAdmin ? <AdminEmailCard user={user} /> : <StaffEmailCard user={user} />}
            <PasswordCard />
            <SessionsCard />
            <UpdatesCard />
            <ExportFolderCard />
            <DeleteAccountCard />
          </div>
        )}
      </div>
    </section>
  );
}
