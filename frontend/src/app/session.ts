// What App does with a session status, and when the expiry banner is due. Both
// the banner's visibility and its minutes use the time of the last check, not the
// clock, so the banner only changes after a check or a renewal.

export type SessionVerdict = 'active' | 'end' | 'keep';

const ending = new Set(['expired', 'revoked', 'inactive', 'invalid']);

export function sessionVerdict(state: string | null | undefined): SessionVerdict {
  if (state === 'active') return 'active';
  return ending.has(state ?? '') ? 'end' : 'keep';
}

export const sessionCheckIntervalMs = 60_000;
const bannerWindowMs = 600_000;

/** Minutes left for the expiry banner, or null when it is not due. */
export function expiryMinutesLeft(canRenew: boolean, expiresAt: string | null, lastCheckAt: number): number | null {
  if (!canRenew || expiresAt === null) return null;
  const at = Date.parse(expiresAt);
  if (Number.isNaN(at)) return null;
  const left = at - lastCheckAt;
  if (left <= 0 || left > bannerWindowMs) return null;
  return Math.ceil(left / 60_000);
}

export function expiryBannerText(minutesLeft: number): string {
  const when = minutesLeft <= 1 ? 'in less than a minute' : `in about ${minutesLeft} minutes`;
  return `Your session ends ${when}. Stay signed in to keep working without signing in again.`;
}

export const sessionEndedText = 'Your session ended. Sign in to continue where you left off.';
export const renewFallbackText = 'The session could not be renewed. Keep working; we will try again.';
