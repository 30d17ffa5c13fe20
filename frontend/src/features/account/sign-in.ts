// The sign-in screen's checks and messages, apart from React.
import { errorText } from '../../lib/error-text';
import { passwordProblem } from '../../lib/password-rule';
import { isUnreachable } from '../../lib/service-reach';
import { formatVersionLabel } from '../../lib/version';

export interface UpdateNotice {
  current: string;
  latest: string;
  downloadURL: string;
  notesURL: string;
  required: boolean;
}

export function updateNoticeFrom(info: {
  Current?: string;
  Latest?: string;
  DownloadURL?: string;
  NotesURL?: string;
  UpdateAvailable?: boolean;
  Required?: boolean;
} | null | undefined): UpdateNotice | null {
  if (!info || info.UpdateAvailable !== true) return null;
  return {
    current: info.Current ?? '',
    latest: info.Latest ?? '',
    downloadURL: info.DownloadURL ?? '',
    notesURL: info.NotesURL ?? '',
    required: info.Required === true,
  };
}

export function updateNoticeText(n: UpdateNotice): string {
  const current = formatVersionLabel(n.current);
  const latest = formatVersionLabel(n.latest);
  return n.required
    ? `This Kivo (${current}) is below the minimum supported version. Please update to ${latest} to keep working.`
    : `Kivo ${latest} is available — you're on ${current}.`;
}

export const signInFallback = "We couldn't sign you in. Try again.";

/** The invite code as typed or pasted, without any white space inside it. */
export function cleanInviteCode(raw: string): string {
  return raw.replace(/\s+/g, '');
}

/** The first reason the activation form cannot be sent, or null. */
export function activationProblem(code: string, password: string, confirmation: string): string | null {
  if (code === '') return 'Enter the invite code your administrator shared.';
  const passwordRefusal = passwordProblem(password);
  if (passwordRefusal) return passwordRefusal;
  if (confirmation !== password) return "The two passwords don't match.";
  return null;
}

export function activationErrorText(failure: unknown): string {
  const text = errorText(failure, '');
  // A transport failure's cause may say "invalid" (a certificate, say); it is not about the code.
  if (isUnreachable(text)) return text;
  if (/invalid|expired/i.test(text)) return 'That code is invalid or expired. Ask your administrator for a new one.';
  return text !== '' ? text : "We couldn't activate your account. Try again.";
}
