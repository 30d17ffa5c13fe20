// The one rule every new password meets on this page (activation and the account's password
// card), the same as the service's: its limits and character tables come from the host's
// bindings, and lengths count Unicode code points ([...s].length), never UTF-16 units, so a
// character outside the basic plane counts once on both sides.
import { InvisibleRanges, MaxPasswordChars, MinPasswordChars, SpaceRanges } from '../bindings/rules';

const inRanges = (cp: number, ranges: number[][]) => ranges.some(([first, last]) => cp >= first && cp <= last);

/** Whether some character is neither white space nor invisible (both as the service counts them). */
export function hasVisible(text: string): boolean {
  for (const ch of text) {
    const cp = ch.codePointAt(0) ?? 0;
    if (!inRanges(cp, SpaceRanges) && !inRanges(cp, InvisibleRanges)) return true;
  }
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
