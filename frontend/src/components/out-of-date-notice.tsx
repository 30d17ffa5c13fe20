// What a list says over rows it already read: that they may be out of date and why, with the way to
// read them again; and how far a read of them again has come.
import { signedOutByRestoreText, signInAgain } from '../lib/error-text';
import { Button } from './button';
import { Notice } from './notice';

/** Says the rows below may be out of date and why, with the way to read them again. */
export function OutOfDateNotice({ message, onRetry }: { message: string; onRetry: () => void }) {
  // Once a restore has signed everyone out, reading again cannot work: the way on is to sign in.
  const signedOut = message === signedOutByRestoreText;
  return (
    <Notice tone="danger" className="mb-3 flex flex-wrap items-center justify-between gap-3">
      <p className="min-w-0 flex-1">{message}</p>
      <Button size="sm" onClick={signedOut ? signInAgain : onRetry}>
        {signedOut ? 'Sign in again' : 'Try again'}
      </Button>
    </Notice>
  );
}

/**
 * How far the read under the rows on screen has come ("2.1 of 6.4 MB received"), as the
 * placeholders of a first read say it; nothing until some of it has come.
 */
export function ReadingAgain({ label, progress }: { label: string; progress: string | null }) {
  if (progress === null) return null;
  return (
    <p role="status" aria-label={label} className="mb-3 text-caption text-ink-500 tnum">
      {progress}
    </p>
  );
}

/**
 * Says the rows below were read before a change of the person's own that they do not show yet, and
 * that they are being read again; a status, so a screen reader hears it as it comes and goes.
 */
export function FromBeforeNotice({ message }: { message: string }) {
  return (
    <Notice tone="info" className="mb-3">
      <p>{message}</p>
    </Notice>
  );
}
