// Turns whatever a failed call rejected with into a sentence for a toast or notice.
// Host calls reject with plain strings; page code may throw Error objects; some
// replies carry only a machine code such as session_expired.

const CODE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/i;

function isBlank(value: string): boolean {
  return value.trim() === '';
}

function codeSentence(code: string): string {
  const words = code.trim().replace(/[_-]+/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// A database restore ends every session at once, but the page learns it only at its next session
// check, up to a minute later. Until then every call is refused, and each screen would report the
// refusal as a failure of its own ("could not be loaded"); while this mark is set they all say what
// happened instead. The restore sets it; signing in, signing out and the session's end clear it.
let everyoneSignedOut = false;

export const signedOutByRestoreText = 'Everyone has been signed out by the database restore — sign in again to continue.';

export function markEveryoneSignedOut(signedOut: boolean): void {
  everyoneSignedOut = signedOut;
}

// Reading again while everyone is signed out only earns the same refusal; the way out of a screen
// that says so is the sign-in screen. The session's owner says how to get there.
let signInAgainAction: () => void = () => {};

/** Sets what signInAgain does; the returned function withdraws it. */
export function provideSignInAgain(action: () => void): () => void {
  signInAgainAction = action;
  return () => {
    if (signInAgainAction === action) signInAgainAction = () => {};
  };
}

/** Leaves a screen that said everyone was signed out, for the sign-in screen. */
export function signInAgain(): void {
  signInAgainAction();
}

/** A screen's own failure text, unless the restore has signed everyone out. */
export function failureText(text: string): string {
  return everyoneSignedOut ? signedOutByRestoreText : text;
}

// The service words its refusals as clauses ("the backup ends in the middle of a table's rows"), to
// be wrapped by whoever passes them on; shown on their own, on a card, they begin as sentences do.
export function asSentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function errorText(error: unknown, fallback: string): string {
  if (everyoneSignedOut) return signedOutByRestoreText;
  if (typeof error === 'string') return isBlank(error) ? fallback : error;
  if (error instanceof Error && !isBlank(error.message)) return error.message;
  if (error !== null && typeof error === 'object') {
    const { message, code } = error as { message?: unknown; code?: unknown };
    if (typeof message === 'string' && !isBlank(message)) return message;
    if (typeof code === 'string' && CODE.test(code.trim())) return codeSentence(code);
  }
  return fallback;
}

/** errorText for a line that stays on a card: the service's clause begins as a sentence. */
export function cardErrorText(error: unknown, fallback: string): string {
  const text = errorText(error, fallback);
  return text === fallback ? text : asSentence(text);
}
