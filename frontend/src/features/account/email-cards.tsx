// The sign-in email: an administrator changes their own at once; anyone else asks an administrator.
import { useEffect, useState, type FormEvent } from 'react';
import { SetUserEmail } from '../../bindings/admin-api';
import { MyEmailChangeRequests, RequestEmailChange } from '../../bindings/auth-api';
import type { backend } from '../../bindings/models';
import { Badge, Button, Notice, inputClass, useBusyAction, useToast } from '../../components';
import { cardErrorText } from '../../lib/error-text';
import { emailRequestBadge } from './account-settings';
import { Field, SettingsSection, call, useToastedFailure } from './settings-card';

export function AdminEmailCard({ user }: { user: backend.AuthUserDTO }) {
  const { pushToast } = useToast();
  const [email, setEmail] = useState('');
  const [confirming, setConfirming] = useState(false);
  // Kept by hand rather than with the shared busy action: the last failure stays on screen while
  // the next attempt runs.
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
      const text = cardErrorText(failure, "We couldn't change this email.");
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

export function StaffEmailCard({ user }: { user: backend.AuthUserDTO }) {
  const { pushToast } = useToast();
  const failed = useToastedFailure();
  const [email, setEmail] = useState('');
  const [requests, setRequests] = useState<backend.EmailChangeRequest[]>([]);
  const action = useBusyAction();
  const { busy, error } = action;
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
    await action.run(async () => {
      await call(() => RequestEmailChange(next));
      setEmail('');
      pushToast('success', 'Request sent. An admin must approve it before anything changes.');
      load();
    }, failed("We couldn't send your request."));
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
