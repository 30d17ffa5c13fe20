import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { CheckForUpdates } from '../../bindings/update-api';
import { Login, RedeemInvite, ServiceAddress } from '../../bindings/auth-api';
import { BrowserOpenURL } from '../../bindings/runtime';
import type { backend } from '../../bindings/models';
import { Button, Card, IconCheck, Notice, cx, inputClass } from '../../components';
import { ProductMark } from '../../components/product-mark';
import { errorText } from '../../lib/error-text';
import { newPasswordHint } from '../../lib/password-rule';
import { isUnreachable, unreachableText } from '../../lib/service-reach';
import {
  activationErrorText,
  activationProblem,
  cleanInviteCode,
  signInFallback,
  updateNoticeFrom,
  updateNoticeText,
  type UpdateNotice,
} from './sign-in';

export interface SignInScreenProps {
  onSignedIn: (user: backend.AuthUserDTO) => void;
  sessionEnded?: boolean;
  /** The host's sign-in; a test passes a stand-in. */
  login?: (email: string, password: string, remember: boolean) => Promise<backend.AuthUserDTO>;
}

type Mode = 'signin' | 'setup';

function Field({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-small font-medium text-ink-800">
        {label}
      </label>
      {children}
    </div>
  );
}

function PasswordInput({
  id,
  value,
  onChange,
  shown,
  onToggle,
  onCapsLock,
  autoComplete,
  placeholder,
  toggle = true,
}: {
  id: string;
  value: string;
  onChange: (v: string) => void;
  shown: boolean;
  onToggle: () => void;
  onCapsLock: (on: boolean) => void;
  autoComplete: string;
  placeholder: string;
  toggle?: boolean;
}) {
  const caps = (e: KeyboardEvent<HTMLInputElement>) => onCapsLock(e.getModifierState?.('CapsLock') ?? false);
  return (
    <div className="relative">
      <input
        id={id}
        type={shown ? 'text' : 'password'}
        autoComplete={autoComplete}
        required
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={caps}
        onKeyUp={caps}
        className={cx(inputClass, toggle && 'pr-16')}
      />
      {toggle && (
        <button
          type="button"
          tabIndex={-1}
          aria-pressed={shown}
          aria-label={shown ? 'Hide password' : 'Show password'}
          onClick={onToggle}
          className="absolute right-2 top-1/2 -translate-y-1/2 rounded-md px-2 py-1 text-caption font-medium text-ink-500 hover:text-ink-900"
        >
          {shown ? 'Hide' : 'Show'}
        </button>
      )}
    </div>
  );
}

const highlights = [
  'Admin-managed accounts, one person per device',
  'Margins with FTZ and non-FTZ tax computed inside',
  'Every export kept as a numbered revision',
];

/** What a signed-out user sees: sign in, or activate an account with an invite code. */
export function SignInScreen({ onSignedIn, sessionEnded = false, login = Login }: SignInScreenProps) {
  const [mode, setMode] = useState<Mode>('signin');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [capsLock, setCapsLock] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [code, setCode] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [activated, setActivated] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [notice, setNotice] = useState<UpdateNotice | null>(null);
  const [serviceAddress, setServiceAddress] = useState('');
  const busyRef = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    CheckForUpdates().then(
      (info) => mounted.current && setNotice(updateNoticeFrom(info)),
      () => {},
    );
    ServiceAddress().then(
      (address) => mounted.current && setServiceAddress(address ?? ''),
      () => {},
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  const switchMode = (next: Mode) => {
    setMode(next);
    setError('');
    setActivated(null);
    setCopied(false);
  };

  const run = async (work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    try {
      await work();
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const submitSignIn = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      try {
        const user = await login(email.trim(), password, remember);
        onSignedIn(user);
      } catch (failure) {
        if (mounted.current) setError(errorText(failure, signInFallback));
      }
    });
  };

  const submitSetup = (e: FormEvent) => {
    e.preventDefault();
    if (busyRef.current) return;
    const cleaned = cleanInviteCode(code);
    const problem = activationProblem(cleaned, newPassword, confirmation);
    if (problem !== null) {
      setError(problem);
      return;
    }
    void run(async () => {
      try {
        const activatedEmail = await RedeemInvite(cleaned, newPassword);
        setActivated(activatedEmail ?? '');
        setCode('');
        setNewPassword('');
        setConfirmation('');
      } catch (failure) {
        setError(activationErrorText(failure));
      }
    });
  };

  const copyEmail = () => {
    if (!activated) return;
    navigator.clipboard?.writeText(activated).then(
      () => mounted.current && setCopied(true),
      () => {},
    );
  };

  const openUpdate = () => {
    const url = notice?.downloadURL || notice?.notesURL;
    if (!url) return;
    try {
      BrowserOpenURL(url);
    } catch {
      // Opening the browser is a convenience; the notice still says what to do.
    }
  };

  const errorNotice = error !== '' && (
    <Notice tone="danger">
      {isUnreachable(error) ? (
        <>
          <p>{unreachableText(serviceAddress)}</p>
          <p className="mt-1 break-words text-caption">{error}</p>
        </>
      ) : (
        error
      )}
    </Notice>
  );
  const capsNote = capsLock && <p className="text-caption text-internal-700">Caps Lock is on.</p>;

  return (
    <main className="flex min-h-full items-center justify-center px-4 py-10">
      <div className="flex w-full max-w-[420px] flex-col gap-5">
        <header className="flex flex-col items-center gap-2 text-center">
          <ProductMark height={64} />
          <h1 className="text-display font-semibold text-ink-950">Kivo</h1>
          <p className="text-small text-ink-500">Quotation Generator · PT Talvo Miren Dumara</p>
        </header>

        {mode === 'signin' && notice && (
          <Notice tone={notice.required ? 'danger' : 'info'}>
            <p>{updateNoticeText(notice)}</p>
            <Button className="mt-2" size="xs" variant={notice.required ? 'danger' : 'primary'} onClick={openUpdate}>
              {notice.downloadURL ? 'Download update' : "See what's new"}
            </Button>
          </Notice>
        )}
        {mode === 'signin' && sessionEnded && (
          <Notice tone="info">Your session ended. Sign in to continue where you left off.</Notice>
        )}

        <Card className="p-6">
          {/* Each view is keyed so that switching mounts it afresh: its first field takes the focus
              instead of the focus staying on whichever button happened to sit where it was. */}
          {mode === 'signin' ? (
            <form key="signin" className="flex flex-col gap-4" onSubmit={submitSignIn}>
              {errorNotice}
              <Field label="Email" htmlFor="signin-email">
                <input
                  id="signin-email"
                  type="email"
                  autoComplete="username"
                  autoFocus
                  required
                  placeholder="name@talvomiren.co.id"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  className={inputClass}
                />
              </Field>
              <Field label="Password" htmlFor="signin-password">
                <PasswordInput
                  id="signin-password"
                  value={password}
                  onChange={setPassword}
                  shown={showPassword}
                  onToggle={() => setShowPassword((s) => !s)}
                  onCapsLock={setCapsLock}
                  autoComplete="current-password"
                  placeholder="••••••••"
                />
                {capsNote}
              </Field>
              <label className="flex items-start gap-2.5 text-small text-ink-800">
                <input
                  type="checkbox"
                  className="mt-0.5 accent-ink-900"
                  checked={remember}
                  onChange={(e) => setRemember(e.target.checked)}
                />
                <span>
                  Keep me signed in on this device
                  <span className="block text-caption text-ink-500">
                    Stays signed in for 30 days. On a shared device, leave this unchecked.
                  </span>
                </span>
              </label>
              <Button type="submit" variant="dark" className="w-full" disabled={busy}>
                {busy ? 'Signing in…' : 'Sign in'}
              </Button>
              <p className="text-center text-small text-ink-500">
                First time here?{' '}
                <button type="button" className="font-medium text-accent-700 underline hover:text-accent-600" onClick={() => switchMode('setup')}>
                  Activate with an invite code
                </button>
              </p>
            </form>
          ) : activated !== null ? (
            <div key="activated" className="flex flex-col gap-4">
              <Notice tone="info">Your account is activated. Sign in with your new password.</Notice>
              {activated !== '' && (
                <div className="flex items-center justify-between gap-3 rounded-lg border border-rule bg-paper-subtle px-3 py-2">
                  <span className="min-w-0 truncate text-body text-ink-900">{activated}</span>
                  <Button size="xs" variant="secondary" onClick={copyEmail}>
                    {copied ? 'Copied' : 'Copy'}
                  </Button>
                </div>
              )}
              {/* The form that had the focus is gone; the way on takes it. */}
              <Button variant="dark" className="w-full" autoFocus onClick={() => switchMode('signin')}>
                Finish — back to sign in
              </Button>
            </div>
          ) : (
            <form key="setup" className="flex flex-col gap-4" onSubmit={submitSetup}>
              {errorNotice}
              <Field label="Invite code" htmlFor="setup-code">
                <input
                  id="setup-code"
                  type="text"
                  autoComplete="off"
                  autoFocus
                  required
                  placeholder="Paste the code from your administrator"
                  value={code}
                  onChange={(e) => setCode(e.target.value)}
                  className={inputClass}
                />
              </Field>
              <Field label="New password" htmlFor="setup-password">
                <PasswordInput
                  id="setup-password"
                  value={newPassword}
                  onChange={setNewPassword}
                  shown={showPassword}
                  onToggle={() => setShowPassword((s) => !s)}
                  onCapsLock={setCapsLock}
                  autoComplete="new-password"
                  placeholder={newPasswordHint}
                />
                {capsNote}
              </Field>
              <Field label="Confirm password" htmlFor="setup-confirm">
                <PasswordInput
                  id="setup-confirm"
                  value={confirmation}
                  onChange={setConfirmation}
                  shown={showPassword}
                  onToggle={() => setShowPassword((s) => !s)}
                  onCapsLock={setCapsLock}
                  autoComplete="new-password"
                  placeholder="Repeat the new password"
                  toggle={false}
                />
              </Field>
              <Button type="submit" variant="dark" className="w-full" disabled={busy}>
                {busy ? 'Activating…' : 'Activate account'}
              </Button>
              <p className="text-center text-small text-ink-500">
                Already activated?{' '}
                <button type="button" className="font-medium text-accent-700 underline hover:text-accent-600" onClick={() => switchMode('signin')}>
                  Back to sign in
                </button>
              </p>
            </form>
          )}
        </Card>

        <ul className="flex flex-col gap-2 text-small text-ink-600">
          {highlights.map((line) => (
            <li key={line} className="flex items-center gap-2">
              <IconCheck size={14} className="shrink-0 text-accent-600" />
              {line}
            </li>
          ))}
        </ul>
        <p className="text-caption text-ink-500">Contact your administrator if you cannot sign in.</p>
      </div>
    </main>
  );
}
