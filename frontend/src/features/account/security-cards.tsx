// The account's password, its sessions, and the request to delete it.
import { useState, type FormEvent } from 'react';
import { ChangePassword, LogoutEverywhere, RequestDeletion } from '../../bindings/auth-api';
import { Button, Notice, inputClass, useBusyAction, useToast } from '../../components';
import { newPasswordHint, passwordProblem } from '../../lib/password-rule';
import { Confirm, Field, SettingsSection, call, useToastedFailure } from './settings-card';

export function PasswordCard() {
  const { pushToast } = useToast();
  const failed = useToastedFailure();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const action = useBusyAction();
  const { busy, error } = action;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const refusal = passwordProblem(next);
    if (refusal) {
      action.refuse(refusal);
      return;
    }
    if (next !== again) {
      action.refuse('The new passwords do not match.');
      return;
    }
    await action.run(async () => {
      await call(() => ChangePassword(current, next));
      setCurrent('');
      setNext('');
      setAgain('');
      pushToast('success', 'Password changed. Other devices were signed out.');
    }, failed("We couldn't change your password."));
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
          placeholder: newPasswordHint,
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

export function SessionsCard() {
  const { pushToast } = useToast();
  const failed = useToastedFailure();
  const [confirming, setConfirming] = useState(false);
  const action = useBusyAction();
  const { busy, error } = action;

  const signOutEverywhere = async () => {
    if (busy) return;
    await action.run(async () => {
      try {
        await call(() => LogoutEverywhere());
        pushToast('success', 'Signed out everywhere. Sign in again to continue.');
      } finally {
        setConfirming(false);
      }
    }, failed("We couldn't sign out everywhere."));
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

export function DeleteAccountCard() {
  const { pushToast } = useToast();
  const failed = useToastedFailure();
  const [confirming, setConfirming] = useState(false);
  const [requested, setRequested] = useState(false);
  const action = useBusyAction();
  const { busy, error } = action;

  const request = async () => {
    if (busy) return;
    await action.run(async () => {
      try {
        await call(() => RequestDeletion(true));
        setRequested(true);
        pushToast('success', 'Deletion requested. An admin must approve it.');
      } finally {
        setConfirming(false);
      }
    }, failed("We couldn't record your request."));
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
