// The one rule every new password meets on this page (activation and the account's password
// card), the same as the service's: its limits come from the host's bindings, and lengths count
// Unicode code points ([...s].length), never UTF-16 units, so a character outside the basic plane
// counts once on both sides.
import { MaxPasswordChars, MinPasswordChars } from '../bindings/rules';

// White space as the service trims it.
const space = /[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]/u;
// Characters that draw nothing: controls, direction controls, zero-width characters, joiners,
// fillers, variation selectors and tags (the service's is_invisible).
const invisible =
  /[\u0000-\u001F\u007F-\u009F\u00AD\u034F\u061C\u115F\u1160\u17B4\u17B5\u180B-\u180F\u200B-\u200F\u202A-\u202E\u2060-\u206F\u3164\uFE00-\uFE0F\uFEFF\uFFA0\uFFF0-\uFFFB\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0000}-\u{E0FFF}]/u;

/** Whether some character is neither white space nor invisible. */
export function hasVisible(text: string): boolean {
  for (const ch of text) if (!space.test(ch) && !invisible.test(ch)) return true;
  return false;
}

/** What the new-password fields show before anything is typed. */
export const newPasswordHint = `At least ${MinPasswordChars} characters`;

/** The reason a new password is refused, or null. */
export function passwordProblem(password: string): string | null {
  const chars = [...password].length;
  if (chars < MinPasswordChars) return `Choose a password of at least ${MinPasswordChars.toLocaleString('en-US')} characters.`;
  if (chars > MaxPasswordChars) return `Choose a password of at most ${MaxPasswordChars.toLocaleString('en-US')} characters.`;
  if (!hasVisible(password)) return 'Choose a password that is not only spaces or invisible characters.';
  return null;
}
